import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account } from '../../src/api/types';
import { JobsTab } from '../../src/tabs/jobs/JobsTab';
import { UiProvider } from '../../src/ui/context';

afterEach(cleanup);

const account: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: null, status: 'logged_in', createdAt: 0, lastSeen: null, avatar: null };

const job = (id: string, targetName: string) => ({
  id, accountId: 'a1', targetId: id, targetName, text: 'hi', runAt: 1_700_000_000, status: 'pending', result: null,
  sentText: null, error: null, attempts: 0, images: [], splitImages: false, batchId: null, sentAt: null, viaGroupName: null, phone: null,
});

describe('jobs tab loads', () => {
  it('shows the load started last when replies come back out of order', async () => {
    const waiting: ((v: unknown) => void)[] = [];
    const transport = new TestTransport({
      invoke: (cmd) => {
        if (cmd === 'list_jobs') return new Promise((r) => waiting.push(r));
        if (cmd === 'list_batches') return [];
        if (cmd === 'scheduler_info') return { paused: false, quietNow: false, capped: false, dailyCap: 0, sentToday: 0 };
        throw `unexpected ${cmd}`;
      },
    });
    setTransport(transport);
    render(
      <UiProvider>
        <JobsTab account={account} />
      </UiProvider>,
    );
    await act(async () => {});
    expect(waiting.length).toBe(1);
    await act(async () => transport.emit('jobs-changed'));
    expect(waiting.length).toBe(2);
    await act(async () => waiting[1]([job('j2', 'Người mới')]));
    await act(async () => waiting[0]([job('j1', 'Người cũ')]));
    expect(screen.queryByText('Người mới')).not.toBeNull();
    expect(screen.queryByText('Người cũ')).toBeNull();
  });
});
