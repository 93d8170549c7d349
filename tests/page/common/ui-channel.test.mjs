// The ui view's channel script (scripts/ui_channel.js) on a stand-in for the
// shell: which tag each call sends, what it answers, and how much of the
// large answers it keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

// The page keeps at most 64 Mi characters of calls and answers; here the
// bound is 1024 times smaller, so that the texts that pass it stay quick to
// make and read.
const SOURCE = readFileSync(new URL('../../../scripts/ui_channel.js', import.meta.url), 'utf8');
const KEEP = 'var KEEP_CHARS = 64 * 1024 * 1024;';
assert.ok(SOURCE.includes(KEEP), 'the bound is where this test scales it');
const SCRIPT = SOURCE.replace(KEEP, 'var KEEP_CHARS = 64 * 1024;');
const KiB = 1024;
const BOUND = 64 * KiB;

// The channel in a fresh context. `shell(msg)` gives the reply text of each
// message; every message the page posted is in `sent`.
function channel(shell) {
  const sent = [];
  const window = {
    webkit: {
      messageHandlers: {
        quorvane: {
          postMessage(msg) {
            sent.push(JSON.parse(JSON.stringify(msg)));
            return Promise.resolve(shell(msg));
          },
        },
      },
    },
  };
  vm.runInNewContext(SCRIPT, { window });
  return { q: window.__QUORVANE__, sent, lastHave: () => sent.at(-1).have };
}

const tagged = (tag, data) => JSON.stringify({ ok: true, tag, data });
const same = (tag) => JSON.stringify({ ok: true, same: tag });
const plain = (data) => JSON.stringify({ ok: true, data });

// A shell that answers `rows[args.id]`: a text of at least 1000 characters
// tagged, and "same" when the page holds the tag it gave last for that
// call and the text did not change (what the shell keeps is not at issue
// here).
function taggingShell(rows) {
  let n = 0;
  const last = new Map();
  return (msg) => {
    if (msg.kind === 'native') return tagged('n', 'v'.repeat(10000)); // even tagged, never kept
    const data = rows[msg.args.id];
    const call = `${msg.cmd} ${msg.args.id}`;
    if (data.length < 1000) {
      last.delete(call);
      return plain(data);
    }
    const was = last.get(call);
    if (was && was.data === data && msg.have === was.tag) return same(was.tag);
    if (!was || was.data !== data) last.set(call, { tag: String(++n), data });
    return tagged(last.get(call).tag, data);
  };
}

// Compares long texts without printing them.
const sameText = (a, b, what) => assert.ok(a === b, `${what}: ${String(a).slice(0, 20)}… (${String(a).length}) is not ${String(b).slice(0, 20)}… (${String(b).length})`);

test('a kept answer is named by its tag and comes back as the same rows; an untagged one is not kept', async () => {
  const rows = { a: 'x'.repeat(10000) };
  const { q, sent, lastHave } = channel(taggingShell(rows));
  const first = await q.invoke('friend_list', { id: 'a' });
  assert.equal(lastHave(), undefined);
  assert.ok(await q.invoke('friend_list', { id: 'a' }) === first, 'the rows the page has');
  assert.equal(lastHave(), '1');
  // Another command, or other arguments, are other calls.
  await q.invoke('job_list', { id: 'a' });
  assert.equal(lastHave(), undefined);
  // A changed answer replaces the kept one.
  rows.a = 'y'.repeat(10000);
  sameText(await q.invoke('friend_list', { id: 'a' }), rows.a, 'changed');
  assert.equal(lastHave(), '1');
  await q.invoke('friend_list', { id: 'a' });
  assert.equal(lastHave(), '3');
  // An untagged answer: the call's kept one goes.
  rows.a = 'small now';
  assert.equal(await q.invoke('friend_list', { id: 'a' }), 'small now');
  await q.invoke('friend_list', { id: 'a' });
  assert.equal(lastHave(), undefined);
  // Shell operations are never kept.
  await q.native('app_version');
  await q.native('app_version');
  assert.equal(sent.at(-1).have, undefined);
});

// Four lists of 20 Ki characters are 80 Ki; the page keeps at most 64 Ki of
// them (64 Mi unscaled), the least recently used going first.
test('what the page keeps is bounded by the length of the answers, not by their count', async () => {
  const rows = {};
  for (const id of ['a', 'b', 'c', 'd', 'e']) rows[id] = id.repeat(20 * KiB);
  rows.huge = 'h'.repeat(BOUND);
  const { q, lastHave } = channel(taggingShell(rows));
  const read = (id) => q.invoke('friend_list', { id });

  for (const id of ['a', 'b', 'c', 'd']) await read(id);
  // Kept now: b, c, d (least recently used first).
  const cases = [
    // [call, tag it sends, why]
    ['a', undefined, 'the oldest let go once the bound was passed'], // a back, b out
    ['c', '3', 'kept'],                                               // order d, a, c
    ['e', undefined, 'a new call'],                                   // d out
    ['d', undefined, 'let go for e: the least recently used'],        // a out
    ['c', '3', 'kept: used more recently than a and d'],
    ['huge', undefined, 'a new call'],
    ['huge', undefined, 'longer than the whole bound: never kept'],
    ['e', '5', 'still kept: the huge answer pushed nothing out'],
  ];
  for (const [id, have, why] of cases) {
    const data = await read(id);
    assert.equal(lastHave(), have, `${id}: ${why}`);
    sameText(data, rows[id], `${id}: the whole answer`);
  }
});

test('a tag the shell let go brings the whole answer again, which the page then keeps', async () => {
  const big = 'z'.repeat(10000);
  let answer = tagged('7', big);
  const { q, lastHave } = channel(() => answer);
  sameText(await q.invoke('friend_list', { id: 'a' }), big, 'first');
  // The shell no longer has tag 7: a fresh tag and the rows whole.
  answer = tagged('9', big);
  const again = await q.invoke('friend_list', { id: 'a' });
  assert.equal(lastHave(), '7');
  sameText(again, big, 'again');
  answer = same('9');
  sameText(await q.invoke('friend_list', { id: 'a' }), big, 'kept');
  assert.equal(lastHave(), '9');
});
