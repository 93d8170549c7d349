// Limits for the waits of the DOM queries (findBy…, waitFor): generous, since
// the suite shares a busy machine; a wait still ends when its check passes.
import { configure } from '@testing-library/preact';

configure({ asyncUtilTimeout: 5000 });
