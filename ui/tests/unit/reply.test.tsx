// The auto-reply tab: its rules as tables, and the screen against the fake
// core (what it sends, what it shows, how events and failures show).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account, AutoReply, AutoReplyLog } from '../../src/api/types';
import {
  NEW_RULE,
  blankRulesText,
  cooldownOf,
  firstKeyword,
  formOf,
  keywordPieces,
  pauseMinutes,
  ruleMeta,
  rulesSummary,
  saveInput,
  todayCounts,
} from '../../src/tabs/reply/model';
import { LOG_LIMIT, ReplyTab } from '../../src/tabs/reply/ReplyTab';
import { UiProvider } from '../../src/ui/context';
import { createToastStore, type ToastStore } from '../../src/ui/toast';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';

const rule = (r: Partial<AutoReply> = {}): AutoReply => ({
  id: 'r1', accountId: 'a1', keywords: 'giá', matchMode: 'contains', scope: 'all', reply: 'Chào {name}', cooldownSecs: 1800,
  enabled: true, ...r,
});

describe('auto-reply rules', () => {
  it.each([
    // keywords, reply, refusal
    ['', 'x', 'Nhập ít nhất một từ khoá'],
    [' \n\t ', 'x', 'Nhập ít nhất một từ khoá'],
    ['giá', '', 'Nhập nội dung trả lời'],
    ['giá', '  \n ', 'Nhập nội dung trả lời'],
    ['', '', 'Nhập ít nhất một từ khoá'],
  ])('keywords %j and reply %j are refused with %j', (keywords, reply, refusal) => {
    expect(saveInput('a1', 'new', { ...NEW_RULE, keywords, reply }, [])).toEqual({ refusal });
  });

  it('sends the keywords and the reply as typed, a new rule enabled with no id', () => {
    expect(saveInput('a1', 'new', { ...NEW_RULE, keywords: '  giá,\nship ', reply: ' Dạ {name} ' }, [])).toEqual({
      input: {
        accountId: 'a1', id: null, keywords: '  giá,\nship ', matchMode: 'contains', scope: 'all', reply: ' Dạ {name} ',
        cooldownSecs: 1800, enabled: true,
      },
    });
  });

  it.each([
    // editing, rules, enabled sent
    ['new', [rule({ enabled: false })], true],
    ['r1', [rule({ enabled: false })], false],
    ['r1', [rule({ enabled: true })], true],
    ['r1', [rule({ id: 'r2', enabled: false })], true], // no longer listed
  ])('editing %j keeps the enabled flag (%#)', (editing, rules, enabled) => {
    const out = saveInput('a1', editing, { ...NEW_RULE, keywords: 'k', reply: 'r' }, rules);
    expect('input' in out && out.input.enabled).toBe(enabled);
    expect('input' in out && out.input.id).toBe(editing === 'new' ? null : editing);
  });

  it.each([
    // typed minutes, cooldownSecs saved
    [30, 1800],
    ['0', 0],
    ['1.5', 90],
    ['0.01', 1],
    ['0.005', 0],
    ['-3', 0],
    ['', 0],
    ['abc', 0],
  ])('a pause of %j minutes saves %d seconds', (pause, secs) => {
    expect(cooldownOf(pause)).toBe(secs);
  });

  it.each([
    // cooldownSecs, minutes shown in the form
    [0, 0],
    [29, 0],
    [30, 1],
    [90, 2],
    [1800, 30],
  ])('a stored pause of %d s fills the form with %d minutes', (secs, minutes) => {
    expect(pauseMinutes(secs)).toBe(minutes);
    expect(formOf(rule({ cooldownSecs: secs })).pause).toBe(minutes);
  });

  it.each([
    [rule(), ' · Chứa từ khoá · Bạn bè và nhóm · nghỉ 30 phút/người'],
    [rule({ cooldownSecs: 0 }), ' · Chứa từ khoá · Bạn bè và nhóm'],
    [rule({ cooldownSecs: 90, matchMode: 'starts', scope: 'friend' }), ' · Bắt đầu bằng · Chỉ bạn bè · nghỉ 2 phút/người'],
    [rule({ cooldownSecs: 0, matchMode: 'exact', scope: 'group', enabled: false }), ' · Đúng nguyên câu · Chỉ nhóm · đang tắt'],
  ])('rule line %#', (r, text) => {
    expect(ruleMeta(r)).toBe(text);
  });

  it.each([
    ['giá, bảng giá\nship', ['giá', 'bảng giá', 'ship'], 'giá'],
    [' ship ;; phí ship\r\n', ['ship', 'phí ship'], 'ship'],
    ['\ngiá', ['giá'], ''],
  ])('keywords %j show as %j, the delete dialog names %j', (keywords, pieces, first) => {
    expect(keywordPieces(keywords)).toEqual(pieces);
    expect(firstKeyword(keywords)).toBe(first);
  });

  // 17:00 UTC is 00:00 at UTC+7.
  const at = (d: number, h: number, m: number, error: string | null = null): AutoReplyLog => ({
    id: d * 10_000 + h * 60 + m, targetName: 'Lan', incoming: 'giá?', reply: 'Dạ', error, at: Date.UTC(2024, 0, d, h, m) / 1000,
  });
  const log = [at(1, 16, 58), at(1, 16, 59, 'lỗi cũ'), at(1, 17, 0), at(1, 17, 1, 'Không gửi được'), at(1, 23, 30)];
  it.each([
    // now (UTC), counts of the entries up to now
    [Date.UTC(2024, 0, 1, 16, 59, 30), { ok: 1, failed: 1 }], // 23:59 of 1 January at UTC+7
    [Date.UTC(2024, 0, 1, 17, 0, 30), { ok: 1, failed: 0 }], // 00:00 of 2 January at UTC+7
    [Date.UTC(2024, 0, 1, 23, 45), { ok: 2, failed: 1 }], // past midnight UTC, still 2 January at UTC+7
    [Date.UTC(2024, 0, 2, 16, 59), { ok: 2, failed: 1 }],
    [Date.UTC(2024, 0, 2, 17, 0), { ok: 0, failed: 0 }],
  ])('at %d the summary counts today from 00:00 at UTC+7', (now, counts) => {
    expect(todayCounts(log.filter((e) => e.at * 1000 <= now), now)).toEqual(counts);
  });

  const ADDRESS = 'Dạ địa chỉ shop: [điền địa chỉ]. Mở cửa 8h–21h hằng ngày.';
  const BANK = 'Số tài khoản: [điền STK] – [tên ngân hàng]. Nội dung chuyển: tên + số điện thoại ạ.';
  it.each([
    // what the rules hold, the rules, the question (null: none)
    ['no blank', [rule({ reply: 'Chào {name}' })], null],
    ['a blank in a disabled rule', [rule({ keywords: 'địa chỉ, ở đâu', reply: ADDRESS, enabled: false })], null],
    ['brackets that are no blank', [rule({ keywords: 'giá', reply: 'Giá: [liên hệ]' })], null],
    [
      'the sample blanks',
      [rule({ keywords: 'địa chỉ, ở đâu', reply: ADDRESS }), rule({ reply: 'Chào' }), rule({ keywords: 'stk\nck', reply: BANK })],
      'Luật đang bật còn chỗ trống chưa điền, khách sẽ nhận đúng nguyên văn:\n' +
        '• "địa chỉ": [điền địa chỉ]\n• "stk": [điền STK], [tên ngân hàng]\nVẫn bật trả lời tự động?',
    ],
    [
      'the bank left blank once the account number is filled in',
      [rule({ keywords: 'stk', reply: BANK.replace('[điền STK]', '0123456789') })],
      'Luật đang bật còn chỗ trống chưa điền, khách sẽ nhận đúng nguyên văn:\n• "stk": [tên ngân hàng]\nVẫn bật trả lời tự động?',
    ],
    [
      'blanks typed in decomposed letters',
      [rule({ keywords: 'địa chỉ', reply: ADDRESS.normalize('NFD') }), rule({ keywords: 'stk', reply: '[Tên Ngân Hàng]'.normalize('NFD') })],
      'Luật đang bật còn chỗ trống chưa điền, khách sẽ nhận đúng nguyên văn:\n• "địa chỉ": [điền địa chỉ]\n• "stk": [Tên Ngân Hàng]\nVẫn bật trả lời tự động?',
    ],
    [
      'several blanks in one rule',
      [rule({ keywords: 'a', reply: '[điền tên] và [Điền giờ] và [điền giờ mở cửa]' })],
      'Luật đang bật còn chỗ trống chưa điền, khách sẽ nhận đúng nguyên văn:\n• "a": [điền tên], [Điền giờ], [điền giờ mở cửa]\nVẫn bật trả lời tự động?',
    ],
  ])('turning auto-reply on with %s asks %j', (_, rules, question) => {
    expect(blankRulesText(rules)).toBe(question);
  });

  it.each([
    [true, ' · 1/2 luật đang bật · tool đọc tin chưa đọc mỗi 5 giây khi cửa sổ Zalo đang mở'],
    [false, ' · 1/2 luật đang bật · bật công tắc để bắt đầu trả lời'],
  ])('summary with the switch %s', (on, text) => {
    expect(rulesSummary([rule(), rule({ id: 'r2', enabled: false })], on)).toBe(text);
  });
});

// ---- the screen ---------------------------------------------------------------

const account: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: null, status: 'logged_in', createdAt: 0, lastSeen: null, avatar: null };
const STORED = { schedulerPaused: true, quietEnabled: true, quietFrom: '21:00', quietTo: '06:00', dailyCap: 150, phoneDailyCap: 10, hiddenPin: '1234', autoReplyEnabled: false, fbUserAgent: null, fbDailyCap: 3 };

let core: any;
let transport: TestTransport;
let toast: ToastStore;

beforeEach(() => {
  transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
  core = new FakeCore({ emit: (e: string, p: unknown) => transport.emit(e, p) });
  core.accountSettings.set('a1', { ...STORED });
  setTransport(transport);
  toast = createToastStore();
});
afterEach(cleanup);

async function open() {
  render(
    <UiProvider toastStore={toast}>
      <ReplyTab account={account} />
    </UiProvider>,
  );
  await flush();
}
const flush = async () => {
  // replies go through a few promise hops (transport, fake core, the screen)
  for (let i = 0; i < 5; i++) await act(async () => {});
};
const click = async (el: Element) => {
  await act(async () => void fireEvent.click(el));
  await flush();
};
const button = (text: string | RegExp) => screen.getByRole('button', { name: text });
const calls = (cmd: string) => core.commands(cmd).map((c: { args: unknown }) => c.args);
const ruleLines = () =>
  [...document.querySelectorAll('.tpl-list > .rule')].map((r) => `${r.querySelector('b')!.textContent}|${r.querySelector('small')!.textContent}`);
const type = (el: Element, value: string) => act(() => void fireEvent.input(el, { target: { value } }));
const field = (label: string) => screen.getByLabelText(label, { exact: false }) as HTMLInputElement;
const confirmDialog = async (ok: boolean) => {
  const modal = document.querySelector('.modal')!;
  const msg = modal.querySelector('.modal-msg')!.textContent;
  await click([...modal.querySelectorAll('button')].find((b) => b.textContent === (ok ? 'Xoá' : 'Huỷ'))!);
  return msg;
};

describe('auto-reply tab', { timeout: 20_000 }, () => {
  it('loads the switch, rules, log (newest 200) and overrides, and shows the summary of today', async () => {
    const now = core.now();
    core.addRule('a1', { id: 'r1', keywords: 'giá, bảng giá\nship', cooldownSecs: 0 });
    core.addRule('a1', { id: 'r2', keywords: 'địa chỉ', enabled: false, matchMode: 'exact', scope: 'friend', cooldownSecs: 90 });
    core.addRule('other', { id: 'x' });
    core.replyLog.push(
      { id: 1, accountId: 'a1', targetName: 'Lan', incoming: 'giá bao nhiêu', reply: 'Dạ 100k', error: null, at: now - 30 },
      { id: 2, accountId: 'a1', targetName: 'Hùng', incoming: 'ship không', reply: 'Dạ có', error: 'Không mở được hội thoại', at: now - 120 },
    );
    core.overrides.push(
      { accountId: 'a1', targetId: 'u1', targetName: 'Lan', mode: 'on', label: 'luật "giá"' },
      { accountId: 'a1', targetId: 'g-77', targetName: '', mode: 'off', label: '' },
    );
    await open();
    expect(calls('auto_reply_log')).toEqual([{ accountId: 'a1', limit: LOG_LIMIT }]);
    expect(LOG_LIMIT).toBe(200);
    expect(document.querySelector('.toggle')!.textContent).toBe('Đang tắt');
    expect(ruleLines()).toEqual([
      'giá · bảng giá · ship| · Chứa từ khoá · Bạn bè và nhóm',
      'địa chỉ| · Đúng nguyên câu · Chỉ bạn bè · nghỉ 2 phút/người · đang tắt',
    ]);
    expect(document.querySelector('.tpl-list > .rule.off')!.getAttribute('data-id')).toBe('r2');
    expect(screen.getByText('Luật trả lời (2)')).not.toBeNull();
    const rows = [...document.querySelectorAll('.log-table tbody tr')];
    expect(rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent))).toEqual([
      ['vừa xong', 'Lan', 'giá bao nhiêu', 'Dạ 100k'],
      ['2 phút', 'Hùng', 'ship không', 'Lỗi: Không mở được hội thoại'],
    ]);
    expect(rows[1].className).toBe('st-failed');
    expect(rows[1].querySelectorAll('td')[3].getAttribute('title')).toBe('Không mở được hội thoại');
    expect(document.querySelector('.reply-summary')!.textContent).toMatch(
      /^Hôm nay đã trả lời [01] tin(, 1 lỗi)? · 1\/2 luật đang bật · bật công tắc để bắt đầu trả lời$/,
    );
    // overrides: the name, else the id; the state; "Bỏ" clears and the event reloads
    expect(screen.getByText('Cài riêng theo hội thoại (2)')).not.toBeNull();
    const lines = () => [...document.querySelectorAll('.override')].map((o) => o.textContent);
    expect(lines()).toEqual(['LanBật · luật "giá"Bỏ', 'g-77TắtBỏ']);
    await click(document.querySelector('.override[data-target="g-77"] button')!);
    expect(calls('clear_thread_autoreply')).toEqual([{ accountId: 'a1', targetId: 'g-77' }]);
    expect(lines()).toEqual(['LanBật · luật "giá"Bỏ']);
  });

  it('shows the empty texts', async () => {
    await open();
    expect(screen.getByText('Chưa có luật nào.')).not.toBeNull();
    expect(screen.getByText(/^Chưa trả lời ai\./)).not.toBeNull();
    expect(document.querySelector('.overrides')).toBeNull();
  });

  it('the switch saves the whole stored record with only autoReplyEnabled changed', async () => {
    core.addRule('a1', { enabled: false });
    await open();
    // the record changed since the tab loaded: the switch reads it again
    core.accountSettings.set('a1', { ...STORED, dailyCap: 99 });
    await click(document.querySelector('.toggle input')!);
    expect(calls('save_account_settings')).toEqual([{ accountId: 'a1', settings: { ...STORED, dailyCap: 99, autoReplyEnabled: true } }]);
    expect(document.querySelector('.toggle')!.textContent).toBe('Đang bật');
    expect(toast.current()).toBe('Đã bật, nhưng chưa có luật nào. Thêm luật bên dưới.');
    expect(document.querySelector('.reply-summary')!.textContent).toMatch(/tool đọc tin chưa đọc mỗi 5 giây khi cửa sổ Zalo đang mở$/);

    // a failed save shows its text and leaves the switch where the user put it
    core.failNext('save_account_settings', 'db: database is locked');
    await click(document.querySelector('.toggle input')!);
    expect(toast.current()).toBe('db: database is locked');
    expect(document.querySelector('.toggle')!.textContent).toBe('Đang tắt');
    // the next load shows the stored value
    await click(button('⟳ Làm mới'));
    expect(document.querySelector('.toggle')!.textContent).toBe('Đang bật');
  });

  it('switching on with an enabled rule gives no hint', async () => {
    core.addRule('a1');
    await open();
    await click(document.querySelector('.toggle input')!);
    expect(toast.current()).toBeNull();
  });

  it('turning auto-reply on while enabled rules still hold blanks asks first, naming them', async () => {
    core.addRule('a1', { id: 'r1', keywords: 'địa chỉ, ở đâu', reply: 'Dạ địa chỉ shop: [điền địa chỉ]. Mở cửa 8h–21h.' });
    core.addRule('a1', { id: 'r2', keywords: 'chào', reply: 'Chào {name}' });
    core.addRule('a1', { id: 'r3', keywords: 'stk', reply: 'Số tài khoản: [điền STK] – [tên ngân hàng].', enabled: false });
    await open();
    const dialog = () => document.querySelector('.modal');
    const answer = async (label: string) => {
      const buttons = [...dialog()!.querySelectorAll('button')];
      expect(buttons.map((b) => b.textContent)).toEqual(['Chưa bật', 'Vẫn bật']);
      await click(buttons.find((b) => b.textContent === label)!);
    };
    const toggle = () => document.querySelector('.toggle input')!;

    // "Chưa bật": nothing is saved and the switch stays off
    await click(toggle());
    expect(dialog()!.querySelector('.modal-msg')!.textContent).toBe(
      'Luật đang bật còn chỗ trống chưa điền, khách sẽ nhận đúng nguyên văn:\n• "địa chỉ": [điền địa chỉ]\nVẫn bật trả lời tự động?',
    );
    await answer('Chưa bật');
    expect(dialog()).toBeNull();
    expect(calls('save_auto_reply')).toEqual([]);
    expect(calls('save_account_settings')).toEqual([]);
    expect(document.querySelector('.toggle')!.textContent).toBe('Đang tắt');

    // the question reads the rules as stored at that moment: a rule enabled
    // elsewhere since the tab loaded is named too
    core.autoReplies.find((r: AutoReply) => r.id === 'r3').enabled = true;
    await click(toggle());
    expect(dialog()!.querySelector('.modal-msg')!.textContent).toMatch(/• "địa chỉ": \[điền địa chỉ\]\n• "stk": \[điền STK\], \[tên ngân hàng\]\n/);
    await answer('Vẫn bật');
    expect(calls('save_account_settings')).toEqual([{ accountId: 'a1', settings: { ...STORED, autoReplyEnabled: true } }]);
    expect(document.querySelector('.toggle')!.textContent).toBe('Đang bật');

    // turning it off never asks
    await click(toggle());
    expect(dialog()).toBeNull();
    expect(calls('save_account_settings')[1].settings.autoReplyEnabled).toBe(false);
  });

  it('Escape closes an unchanged rule form at once, and asks before dropping typed changes', async () => {
    core.addRule('a1', { id: 'r1', keywords: 'giá', reply: 'Dạ 100k', cooldownSecs: 600 });
    await open();
    const esc = (el: Element) => act(() => void fireEvent.keyDown(el, { key: 'Escape' }));
    const modal = () => document.querySelector('.modal');
    const choose = async (label: string) => {
      expect([...modal()!.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Sửa tiếp', 'Bỏ thay đổi']);
      await click([...modal()!.querySelectorAll('button')].find((b) => b.textContent === label)!);
    };
    for (const open of [() => click(button('+ Thêm luật')), () => click(button('Sửa'))]) {
      await open();
      await esc(field('Nội dung trả lời'));
      await flush();
      expect(modal()).toBeNull();
      expect(document.querySelector('.rule-edit')).toBeNull();

      await open();
      await type(field('Nội dung trả lời'), 'Dạ 120k');
      await esc(field('Nội dung trả lời'));
      await flush();
      expect(modal()!.querySelector('.modal-msg')!.textContent).toBe('Có thay đổi chưa lưu. Đóng ô sửa và bỏ các thay đổi này?');
      await choose('Sửa tiếp');
      expect(field('Nội dung trả lời').value).toBe('Dạ 120k');
      await esc(field('Nội dung trả lời'));
      await flush();
      await choose('Bỏ thay đổi');
      expect(document.querySelector('.rule-edit')).toBeNull();
    }
    expect(calls('save_auto_reply')).toEqual([]);
  });

  it('every other way of closing a form with typed changes asks first: another rule\'s "Sửa", "+ Thêm luật", "Huỷ"', async () => {
    core.addRule('a1', { id: 'r1', keywords: 'giá', reply: 'Dạ 100k' });
    core.addRule('a1', { id: 'r2', keywords: 'ship', reply: 'Dạ free ship' });
    await open();
    const modal = () => document.querySelector('.modal');
    const choose = async (label: string) => {
      expect(modal()!.querySelector('.modal-msg')!.textContent).toBe('Có thay đổi chưa lưu. Đóng ô sửa và bỏ các thay đổi này?');
      await click([...modal()!.querySelectorAll('button')].find((b) => b.textContent === label)!);
    };
    const edit = (id: string) => click([...document.querySelectorAll(`.rule[data-id="${id}"] button`)].find((b) => b.textContent === 'Sửa')!);
    const reply = () => field('Nội dung trả lời').value;

    await edit('r1');
    await type(field('Nội dung trả lời'), 'Dạ 120k');
    // the other rule's "Sửa": kept on "Sửa tiếp", replaced on "Bỏ thay đổi"
    await edit('r2');
    await choose('Sửa tiếp');
    expect([reply(), document.querySelector('.rule-edit')!.parentElement!.firstElementChild === document.querySelector('.rule-edit')]).toEqual(['Dạ 120k', true]);
    await edit('r2');
    await choose('Bỏ thay đổi');
    expect(reply()).toBe('Dạ free ship');
    // an untouched form gives way at once
    await edit('r1');
    expect([modal(), reply()]).toEqual([null, 'Dạ 100k']);

    // "+ Thêm luật" in place of a changed rule
    await type(field('Nội dung trả lời'), 'Dạ 90k');
    await click(button('+ Thêm luật'));
    await choose('Sửa tiếp');
    expect(reply()).toBe('Dạ 90k');
    await click(button('+ Thêm luật'));
    await choose('Bỏ thay đổi');
    expect(reply()).toBe('');

    // "Huỷ" of a new rule with typed keywords
    await type(field('Từ khoá'), 'size');
    await click(button('Huỷ'));
    await choose('Sửa tiếp');
    expect(field('Từ khoá').value).toBe('size');
    await click(button('Huỷ'));
    await choose('Bỏ thay đổi');
    expect(document.querySelector('.rule-edit')).toBeNull();
    expect(calls('save_auto_reply')).toEqual([]);
  });

  it('adds a rule with the defaults, validates, and keeps the open form through reloads and a failed save', async () => {
    await open();
    await click(button('+ Thêm luật'));
    expect(button('+ Thêm luật').hasAttribute('disabled')).toBe(true);
    const kw = field('Từ khoá (mỗi dòng');
    expect(kw.getAttribute('placeholder')).toBe('giá, bảng giá\nship');
    expect(field('Không trả lời lại cùng một người').value).toBe('30');
    expect((field('Cách so khớp') as unknown as HTMLSelectElement).value).toBe('contains');
    expect((field('Áp dụng cho') as unknown as HTMLSelectElement).value).toBe('all');

    await click(button('Lưu luật'));
    expect(toast.current()).toBe('Nhập ít nhất một từ khoá');
    await type(kw, ' giá \nship');
    await click(button('Lưu luật'));
    expect(toast.current()).toBe('Nhập nội dung trả lời');
    expect(calls('save_auto_reply')).toEqual([]);

    await type(field('Nội dung trả lời'), 'Dạ');
    await click(screen.getByTitle('tên người nhận / nhóm'));
    expect(field('Nội dung trả lời').value).toBe('Dạ {name}');
    await type(field('Không trả lời lại cùng một người'), '1.5');

    // an event reloads everything; the form keeps what was typed
    core.addRule('a1', { id: 'elsewhere', keywords: 'mới' });
    await act(async () => transport.emit('auto-reply', { accountId: 'a1', target: 'u1' }));
    await flush();
    expect(ruleLines().map((l) => l.split('|')[0])).toEqual(['mới']);
    expect(field('Từ khoá (mỗi dòng').value).toBe(' giá \nship');
    expect(field('Nội dung trả lời').value).toBe('Dạ {name}');

    core.failNext('save_auto_reply', 'db: disk I/O error');
    await click(button('Lưu luật'));
    expect(toast.current()).toBe('db: disk I/O error');
    expect(field('Nội dung trả lời').value).toBe('Dạ {name}');

    await click(button('Lưu luật'));
    expect(calls('save_auto_reply')[1]).toEqual({
      accountId: 'a1', id: null, keywords: ' giá \nship', matchMode: 'contains', scope: 'all', reply: 'Dạ {name}', cooldownSecs: 90, enabled: true,
    });
    expect(document.querySelector('.rule-edit')).toBeNull();
    expect(ruleLines()).toEqual(['mới| · Chứa từ khoá · Bạn bè và nhóm · nghỉ 30 phút/người', 'giá · ship| · Chứa từ khoá · Bạn bè và nhóm · nghỉ 2 phút/người']);
  });

  it('edits a disabled rule in place and keeps it disabled; a pause of 0 saves 0', async () => {
    core.addRule('a1', { id: 'r1', keywords: 'giá', enabled: false, cooldownSecs: 600 });
    core.addRule('a1', { id: 'r2', keywords: 'ship' });
    await open();
    await click(document.querySelectorAll('.tpl-list > .rule')[0].querySelector('button:nth-child(2)')!);
    // the form replaces the rule in place
    expect(document.querySelector('.tpl-list')!.firstElementChild!.classList.contains('rule-edit')).toBe(true);
    expect(field('Không trả lời lại cùng một người').value).toBe('10');
    await type(field('Không trả lời lại cùng một người'), '0');
    await act(() => void fireEvent.change(field('Cách so khớp'), { target: { value: 'starts' } }));
    await click(button('Lưu luật'));
    expect(calls('save_auto_reply')).toEqual([
      { accountId: 'a1', id: 'r1', keywords: 'giá', matchMode: 'starts', scope: 'all', reply: 'Chào {name}', cooldownSecs: 0, enabled: false },
    ]);
    expect(ruleLines()[0]).toBe('giá| · Bắt đầu bằng · Bạn bè và nhóm · đang tắt');
  });

  it('turns a rule on and off, and deletes it after the confirm', async () => {
    core.addRule('a1', { id: 'r1', keywords: 'ship, phí ship', cooldownSecs: 0 });
    await open();
    const actions = () => [...document.querySelectorAll('.tpl-list > .rule .tpl-actions button')];
    expect(actions().map((b) => b.textContent)).toEqual(['Tắt', 'Sửa', 'Xoá']);
    await click(actions()[0]);
    expect(calls('save_auto_reply')).toEqual([
      { accountId: 'a1', id: 'r1', keywords: 'ship, phí ship', matchMode: 'contains', scope: 'all', reply: 'Chào {name}', cooldownSecs: 0, enabled: false },
    ]);
    expect(actions()[0].textContent).toBe('Bật');

    await click(actions()[2]);
    expect(await confirmDialog(false)).toBe('Xoá luật "ship"?');
    expect(calls('delete_auto_reply')).toEqual([]);
    await click(actions()[2]);
    await confirmDialog(true);
    expect(calls('delete_auto_reply')).toEqual([{ id: 'r1' }]);
    expect(screen.getByText('Chưa có luật nào.')).not.toBeNull();
  });

  it('a failed load shows its text', async () => {
    core.failNext('list_auto_replies', 'db: no such table: auto_replies');
    await open();
    expect(toast.current()).toBe('db: no such table: auto_replies');
  });
});
