import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { errorText } from '../../src/lib/errors';
import { percent } from '../../src/lib/progress';
import { fmtAbs, fmtElapsed, fmtRel, startOfToday, wallTimeUtc7 } from '../../src/lib/time';
import { storageGet, storageGetJson, storageGetList, storageSet, storageSetList } from '../../src/lib/storage';
import { createToastStore } from '../../src/ui/toast';
import { insertToken } from '../../src/ui/widgets';
import { updateText } from '../../src/shell/Sidebar';
import { pageAddress } from '../../src/panes/AccountPanes';
import { Placement } from '../../src/shell/placement';

describe('time forms', () => {
  const now = Date.UTC(2024, 0, 1, 20, 30) ; // 03:30 on 2 Jan at UTC+7

  it('start of today is 00:00 at UTC+7 whatever the machine zone', () => {
    expect(startOfToday(now)).toBe(Date.UTC(2024, 0, 1, 17, 0) / 1000);
    expect(startOfToday(Date.UTC(2024, 0, 1, 16, 59, 59))).toBe(Date.UTC(2023, 11, 31, 17, 0) / 1000);
  });

  it('wall time reads the date and time at UTC+7', () => {
    expect(wallTimeUtc7('2024-01-01', '08:00')).toBe(Date.UTC(2024, 0, 1, 1, 0) / 1000);
    expect(wallTimeUtc7('2024-01-01', '00:00')).toBe(Date.UTC(2023, 11, 31, 17, 0) / 1000);
    for (const [d, t] of [['', '08:00'], ['2024-13-01', '08:00'], ['2024-01-01', '24:00'], ['01/01/2024', '08:00']]) {
      expect(wallTimeUtc7(d, t)).toBeNull();
    }
  });

  it.each([
    [0, ''],
    [null, ''],
    [59, 'vừa xong'],
    [-100, 'vừa xong'], // a future time counts as age 0
    [60, '1 phút'],
    [3599, '59 phút'],
    [3600, '1 giờ'],
    [86_399, '23 giờ'],
    [86_400, '1 ngày'],
    [6 * 86_400 + 86_399, '6 ngày'],
  ])('relative form of an age of %s s is %j', (age, want) => {
    const secs = age === null || age === 0 ? (age as null | 0) : Math.floor(now / 1000) - (age as number);
    expect(fmtRel(secs, now)).toBe(want);
  });

  it('relative form after a week is the day and month at UTC+7', () => {
    // 8 days earlier: 24 Dec 2023 20:30 UTC = 25 Dec 03:30 at UTC+7
    expect(fmtRel(Math.floor(now / 1000) - 8 * 86_400, now)).toBe('25/12');
  });

  it('absolute form is vi-VN, 24-hour, in Asia/Ho_Chi_Minh', () => {
    const s = fmtAbs(Date.UTC(2024, 0, 1, 13, 5, 9) / 1000); // 20:05:09 on 1 Jan at UTC+7
    expect(s).toContain('20:05:09');
    expect(s).toContain('01/01/2024');
    expect(s).not.toMatch(/AM|PM|SA|CH/);
  });

  it.each([
    [0, '0s'],
    [59_999, '59s'],
    [75_000, '1m15s'],
    [605_000, '10m05s'],
    [-5, '0s'],
  ])('busy time of %i ms reads %s', (ms, want) => expect(fmtElapsed(ms)).toBe(want));
});

describe('local storage helpers', () => {
  beforeEach(() => localStorage.clear());

  it('prefixes keys, removes on null and reads JSON with a fallback', () => {
    storageSet('export_dir', '/home/u/out');
    expect(localStorage.getItem('quorvane:export_dir')).toBe('/home/u/out');
    expect(storageGet('export_dir')).toBe('/home/u/out');
    storageSet('export_dir', null);
    expect(storageGet('export_dir')).toBeNull();
    expect(storageGetJson('missing', 7)).toBe(7);
    storageSet('bad', '{not json');
    expect(storageGetJson('bad', 'fb')).toBe('fb');
  });

  it.each([
    ['not JSON', '[{"id":'],
    ['an object', '{"id":"x"}'],
    ['a number', '42'],
    ['null', 'null'],
    ['a string', '"abc"'],
  ])('a stored list that is %s reads as empty', (_what, raw) => {
    localStorage.setItem('quorvane:imported_members:a1', raw);
    const isObj = (v: unknown): v is object => !!v && typeof v === 'object';
    expect(storageGetList('imported_members:a1', isObj)).toEqual([]);
  });

  it('keeps the well-formed entries of a list and removes the key for an empty list', () => {
    const isObj = (v: unknown): v is { id: string } => !!v && typeof v === 'object' && typeof (v as { id?: unknown }).id === 'string';
    localStorage.setItem('quorvane:l', '[{"id":"a"},3,null,{"id":"b"},{"x":1}]');
    expect(storageGetList('l', isObj)).toEqual([{ id: 'a' }, { id: 'b' }]);
    storageSetList('l', []);
    expect(localStorage.getItem('quorvane:l')).toBeNull();
  });

  it('ignores storage failures', () => {
    const get = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(storageGet('k')).toBeNull();
    expect(storageGetJson('k', 1)).toBe(1);
    expect(() => storageSet('k', 'v')).not.toThrow();
    get.mockRestore();
    set.mockRestore();
  });
});

describe('toast', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps the latest text its full 4 s even when an earlier timer is pending', () => {
    const store = createToastStore();
    store.show('một');
    vi.advanceTimersByTime(3000);
    store.show('hai');
    vi.advanceTimersByTime(1000); // the first text's 4 s are over
    expect(store.current()).toBe('hai');
    vi.advanceTimersByTime(2999);
    expect(store.current()).toBe('hai');
    vi.advanceTimersByTime(1);
    expect(store.current()).toBeNull();
  });
});

describe('small texts', () => {
  it.each([
    ['db: disk I/O error', 'db: disk I/O error'],
    [new Error('boom'), 'boom'],
    [{ message: 'from object' }, 'from object'],
    [{ code: 5 }, '{"code":5}'],
    [42, '42'],
    [null, 'null'],
  ])('error text of %j is %j', (e, want) => expect(errorText(e)).toBe(want));

  it.each([
    [5, 20, 25],
    [0, 0, 0],
    [3, 0, 0],
    [1, null, 0],
    [NaN, 10, 0],
    [150, 100, 100],
    [1, 3, 33],
  ])('percent(%s, %s) = %s', (d, t, want) => expect(percent(d, t)).toBe(want));

  it.each([
    [{ downloaded: 5, total: 20 }, 'Đang tải bản mới… 25%'],
    [{ downloaded: 0, total: null }, 'Đang cài bản mới…'],
    [{ downloaded: 10, total: 0 }, 'Đang cài bản mới…'],
  ])('update progress %j reads %s', (p, want) => expect(updateText(p)).toBe(want));

  it.each([
    ['', '{name}', '{name}'],
    ['Chào ', '{name}', 'Chào {name}'],
    ['Chào', '{name}', 'Chào {name}'],
  ])('inserting into %j gives %j', (text, token, want) => expect(insertToken(text, token)).toBe(want));

  it('page address keeps the host and 40 characters of the rest of the URL', () => {
    const url = 'https://m.facebook.com/groups/12345678901234567890/permalink/9999999999?ref=x';
    expect(pageAddress('m.facebook.com', url)).toBe('m.facebook.com' + '/groups/12345678901234567890/permalink/9999999999?ref=x'.slice(0, 40));
    expect(pageAddress('h', 'not a url')).toBe('h');
  });
});

describe('placement of page views', () => {
  it('sends one call at a time, in order, and hides every view while a dialog is open', async () => {
    const sent: string[] = [];
    const waiting: (() => void)[] = [];
    const p = new Placement((id, box) => {
      sent.push(`${id}:${box ? `${box.x},${box.y},${box.w},${box.h}` : 'hidden'}`);
      return new Promise<void>((r) => waiting.push(r));
    });
    const first = p.place('a', { x: 1, y: 2, w: 3, h: 4 });
    p.place('a', null).catch(() => {});
    p.place('b', { x: 5, y: 6, w: 7, h: 8 });
    await Promise.resolve();
    expect(sent).toEqual(['a:1,2,3,4']); // the later calls wait
    while (waiting.length) {
      waiting.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
    await first;
    expect(sent).toEqual(['a:1,2,3,4', 'a:hidden', 'b:5,6,7,8']);

    sent.length = 0;
    p.setDialogOpen(true);
    p.place('b', { x: 9, y: 9, w: 9, h: 9 }); // while a dialog is open: hidden, box remembered
    p.setDialogOpen(false);
    while (waiting.length || sent.length < 3) {
      waiting.shift()?.();
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(sent).toEqual(['b:hidden', 'b:hidden', 'b:9,9,9,9']);
  });

  it('a failed call reaches its caller and does not stop the queue', async () => {
    let n = 0;
    const p = new Placement(() => (n++ === 0 ? Promise.reject('Không tìm thấy tài khoản') : Promise.resolve()));
    await expect(p.place('a', { x: 0, y: 0, w: 1, h: 1 })).rejects.toBe('Không tìm thấy tài khoản');
    await expect(p.place('a', null)).resolves.toBeUndefined();
  });
});

describe('markup rule', () => {
  it('no source file writes markup from text', () => {
    const files: string[] = [];
    const walk = (d: string) => {
      for (const f of readdirSync(d)) {
        const p = join(d, f);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.(ts|tsx)$/.test(f)) files.push(p);
      }
    };
    walk(join(dirname(fileURLToPath(import.meta.url)), '../../src'));
    expect(files.length).toBeGreaterThan(10);
    for (const f of files) {
      const src = readFileSync(f, 'utf8');
      expect(src, f).not.toMatch(/dangerouslySetInnerHTML|innerHTML|outerHTML|insertAdjacentHTML|document\.write/);
    }
  });
});
