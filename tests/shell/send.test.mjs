// Scheduled sends through the real program (loopback test build) under a
// virtual display: the account's view shows the fixture chat page of the page
// tests, the injected bridge types, pastes and sends in WebKitGTK, and the
// page reports what it sent. Needs quorvane-e2e (see send/program.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatConfig } from '../page/chat-data.mjs';
import { startChatServer } from './send/chat_server.mjs';
import {
  skip, dataRoot, start, makeDatabase, addAccount, addBatch, jobs, query, waitFor, screenshot, tail,
} from './send/program.mjs';

const ACCOUNT = '7f3c2a10-0000-4000-8000-00000000e2e1';
const FORGER_JS = readFileSync(new URL('./send/forger.js', import.meta.url), 'utf8');
const now = () => Math.floor(Date.now() / 1000);

// Colour of one pixel of a screenshot, as "r,g,b".
function pixel(file, x, y) {
  const r = spawnSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const m = r.stdout.match(/\((\d+),(\d+),(\d+)/);
  return m ? `${m[1]},${m[2]},${m[3]}` : r.stdout;
}

function makePng(file) {
  const r = spawnSync('convert', ['-size', '48x32', 'gradient:#1e88e5-#fdd835', `png:${file}`], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return readFileSync(file);
}

// One scenario: a fresh data folder, the fixture chat server (with `serverOpts`)
// and the program that the body starts with ctx.start(); the program's last
// lines are printed when the body fails, and everything is stopped after it.
async function scenario(serverOpts, body) {
  const dir = dataRoot();
  const ctx = { dir, server: null, app: null, start: () => (ctx.app = start(dir.root, ctx.server.port)) };
  try {
    ctx.server = await startChatServer({ cfg: chatConfig(), ...serverOpts });
    await body(ctx);
  } catch (e) {
    if (ctx.app) console.log(tail(ctx.app.output()));
    throw e;
  } finally {
    await ctx.app?.stop();
    await ctx.server?.close();
    await dir.remove();
  }
}

test('text with a line break and a PNG image are pasted and sent in the WebKitGTK view', { skip, timeout: 240000 }, async () => {
  await scenario({}, async (ctx) => {
    const { dir, server } = ctx;
    let app;
    await makeDatabase(dir.root);
    const png = join(dir.root, 'anh.png');
    const bytes = makePng(png);
    addAccount(dir.db, ACCOUNT, 'Shop A');
    addBatch(dir.db, ACCOUNT, null, [
      { id: 'job-1', target_id: '2000000001', target_name: 'An Nguyễn', text: 'Chào An\nHàng mới về', images: [png], run_at: now() - 60 },
    ]);

    app = ctx.start();
    const [sent] = await server.waitFor(() => server.of('sent').length >= 1 && server.of('sent'), 'the page to send');
    assert.deepEqual(sent, {
      conv: '2000000001', text: 'Chào An\nHàng mới về',
      images: [{ name: 'anh.png', type: 'image/png', size: bytes.length }],
    });
    // The file the page's paste handler got holds the image's bytes.
    const pastes = server.of('paste');
    assert.equal(pastes.length, 1);
    assert.equal(Buffer.from(pastes[0].b64, 'base64').equals(bytes), true, 'the pasted file is the PNG byte for byte');

    const rows = await waitFor(() => { const r = jobs(dir.db); return r[0]?.status === 'done' && r; }, 'the job to be done');
    assert.equal(rows[0].error, null);
    assert.deepEqual(JSON.parse(rows[0].result), {
      opened: { via: 'convrow', targetId: '2000000001', verified: true }, sent: true, via: 'button', images: 1,
    });
    assert.equal(server.of('sending').length, 1, 'sent once');

    // The account's view, placed by the test UI, shows the chat with the new message.
    await app.waitLog(/quorvane-ui: placed /);
    // The screenshot is kept beside the build for a person to look at.
    await waitFor(() => pixel(screenshot('send-account-view.png'), 600, 600) === '244,246,251', 'the placed view to show the page', 20000);
  });
});

test('a batch of due jobs goes out through the page; an unknown recipient fails with the page\'s text', { skip, timeout: 300000 }, async () => {
  await scenario({}, async (ctx) => {
    const { dir, server } = ctx;
    let app;
    await makeDatabase(dir.root);
    const png = join(dir.root, 'bang-gia.png');
    const bytes = makePng(png);
    addAccount(dir.db, ACCOUNT, 'Shop A');
    app = ctx.start();
    // The jobs are queued once the test UI listens (it places the view after
    // its listeners are set up): on a busy machine its page can load after
    // the scheduler's first pass, whose "jobs-changed" it would then miss.
    await app.waitLog(/quorvane-ui: placed /);
    const t = now() - 300;
    addBatch(dir.db, ACCOUNT, { id: 'batch-1', name: 'Khuyến mãi' }, [
      { id: 'b-1', target_id: '2000000001', target_name: 'An Nguyễn', text: 'Chào An\nBảng giá mới', images: [png], run_at: t },
      { id: 'b-2', target_id: '5000000002', target_name: 'Minh Trần', text: 'Chào Minh', run_at: t + 1 },
      { id: 'b-3', target_id: '8000000001', target_name: 'Người Không Quen', text: 'Chào bạn', run_at: t + 2 },
      { id: 'b-4', target_id: '5000000004', target_name: 'Phúc', phone: '0901234567', text: 'Chào anh Phúc', run_at: t + 3 },
    ]);

    const rows = await waitFor(() => {
      const r = jobs(dir.db);
      return r.every((j) => j.status === 'done' || j.status === 'failed') && r;
    }, 'every job to end', 180000);
    assert.deepEqual(rows.map((j) => [j.id, j.status, j.attempts]), [
      ['b-1', 'done', 0], ['b-2', 'done', 0], ['b-3', 'failed', 1], ['b-4', 'done', 0],
    ]); // attempts counts failed tries; the page's "no result" text is final at once
    // The page's failure text is the thrown error's stack text.
    assert.match(rows[2].error, /^Error: không có kết quả tìm kiếm cho: Người Không Quen\n/);
    for (const j of [rows[0], rows[1], rows[3]]) assert.equal(j.error, null, j.id);
    assert.equal(JSON.parse(rows[3].result).opened.via, 'phone');

    // What the page sent, in the order the jobs were due; the image byte for byte.
    const sent = await server.waitFor(() => server.of('sent').length >= 3 && server.of('sent'), 'three messages');
    assert.deepEqual(sent, [
      { conv: '2000000001', text: 'Chào An\nBảng giá mới', images: [{ name: 'bang-gia.png', type: 'image/png', size: bytes.length }] },
      { conv: '5000000002', text: 'Chào Minh', images: [] },
      { conv: '5000000004', text: 'Chào anh Phúc', images: [] },
    ]);
    assert.equal(Buffer.from(server.of('paste')[0].b64, 'base64').equals(bytes), true);

    // The UI heard "jobs-changed": each pass that started a job and each
    // finished job sends one.
    await waitFor(() => app.count(/quorvane-ui: event jobs-changed/) >= 8, '"jobs-changed" twice per job', 30000);
    assert.equal(query(dir.db, "SELECT count(*) AS n FROM jobs WHERE status = 'running'")[0].n, 0);
  });
});

test('killed with SIGKILL while a message is at the page: that job is failed, never sent twice; the others go out', { skip, timeout: 300000 }, async () => {
  // The second send waits at the page: its job is running when the program dies.
  await scenario({ holdSends: 2 }, async (ctx) => {
    const { dir, server } = ctx;
    let app;
    await makeDatabase(dir.root);
    addAccount(dir.db, ACCOUNT, 'Shop A');
    const t = now() - 300;
    addBatch(dir.db, ACCOUNT, { id: 'batch-2', name: 'Tri ân' }, [
      { id: 'c-1', target_id: '2000000001', target_name: 'An Nguyễn', text: 'Tin một', run_at: t },
      { id: 'c-2', target_id: '2000000007', target_name: 'Bảo', text: 'Tin hai', run_at: t + 1 },
      { id: 'c-3', target_id: '5000000001', target_name: 'Minh Trần', text: 'Tin ba', run_at: t + 2 },
      { id: 'c-4', target_id: '5000000005', target_name: 'Quân', text: 'Tin bốn', run_at: t + 3 },
    ]);
    const all = () => query(dir.db, 'SELECT * FROM jobs ORDER BY run_at');

    app = ctx.start();
    await server.waitFor(() => server.of('sending').length >= 2, 'the second send to reach the page');
    const before = all();
    assert.deepEqual(before.map((j) => [j.id, j.status]), [['c-1', 'done'], ['c-2', 'running'], ['c-3', 'pending'], ['c-4', 'pending']]);

    const end = await app.kill();
    assert.equal(end.signal, 'SIGKILL');
    server.stopHolding(); // a page that outlived the program cannot send the held message
    assert.deepEqual(all(), before, 'nothing was written after the kill');

    app = ctx.start();
    await app.waitLog(/1 job\(s\) were being sent when a previous run ended; failed, not sent again/);
    // The first pass comes 3 s after the start: the rows are as recovery left them.
    const recovered = all();
    const { status, error, result, attempts, ...rest } = recovered[1];
    // Whether the message went out cannot be known: it is never sent a second time by itself.
    assert.deepEqual({ status, error, result, attempts }, {
      status: 'failed',
      error: 'Gián đoạn khi app tắt lúc đang gửi: không biết tin đã đến người nhận chưa nên lệnh này không tự gửi lại. '
        + 'Mở hội thoại kiểm tra, rồi bấm "Chạy lại" nếu cần.',
      result: null,
      attempts: before[1].attempts + 1,
    });
    const { status: s0, error: e0, result: r0, attempts: a0, ...restBefore } = before[1];
    assert.deepEqual(rest, restBefore, 'only status, error, result and attempts of the interrupted job changed');
    assert.deepEqual([recovered[0], recovered[2], recovered[3]], [before[0], before[2], before[3]], 'the other jobs are untouched');

    const rows = await waitFor(() => { const r = jobs(dir.db); return r.every((j) => j.status !== 'pending' && j.status !== 'running') && r; }, 'the batch to complete', 180000);
    assert.deepEqual(rows.map((j) => [j.id, j.status]), [['c-1', 'done'], ['c-2', 'failed'], ['c-3', 'done'], ['c-4', 'done']]);
    // The held message was never sent, and nothing was sent twice.
    const sent = await server.waitFor(() => server.of('sent').length >= 3 && server.of('sent'), 'three messages');
    assert.deepEqual(sent.map((m) => [m.conv, m.text]), [
      ['2000000001', 'Tin một'], ['5000000001', 'Tin ba'], ['5000000005', 'Tin bốn'],
    ]);
    assert.equal(app.count(/being sent when a previous run ended/), 1);
    assert.equal(app.count(/left running by a previous run/), 0);
  });
});

test('a page with setters on Object.prototype cannot forge the answers: a failed send stays failed, a sent one keeps its own result', { skip, timeout: 300000 }, async () => {
  await scenario({ extraScript: FORGER_JS }, async (ctx) => {
    const { dir, server } = ctx;
    let app;
    await makeDatabase(dir.root);
    addAccount(dir.db, ACCOUNT, 'Shop A');
    app = ctx.start();
    await app.waitLog(/quorvane-ui: placed /);
    const t = now() - 300;
    addBatch(dir.db, ACCOUNT, { id: 'batch-f', name: 'Giả mạo' }, [
      { id: 'f-1', target_id: '2000000001', target_name: 'An Nguyễn', text: 'Chào An', run_at: t },
      { id: 'f-2', target_id: '8000000001', target_name: 'Người Không Quen', text: 'Chào bạn', run_at: t + 1 },
    ]);

    const rows = await waitFor(() => {
      const r = jobs(dir.db);
      return r.every((j) => j.status === 'done' || j.status === 'failed') && r;
    }, 'both jobs to end', 180000);
    // The page's own answers, as the sends went.
    assert.deepEqual(rows.map((j) => [j.id, j.status]), [['f-1', 'done'], ['f-2', 'failed']]);
    assert.deepEqual(JSON.parse(rows[0].result), {
      opened: { via: 'convrow', targetId: '2000000001', verified: true }, sent: true, via: 'button', images: 0,
    });
    assert.equal(rows[1].result, null);
    assert.match(rows[1].error, /^Error: không có kết quả tìm kiếm cho: Người Không Quen\n/);
    const sent = await server.waitFor(() => server.of('sent').length >= 1 && server.of('sent'), 'the one message');
    assert.deepEqual(sent.map((m) => [m.conv, m.text]), [['2000000001', 'Chào An']]);

    // The events kept the page's own name, and no setter of the page saw
    // anything the bridge sent.
    const [account] = query(dir.db, `SELECT zalo_name FROM accounts WHERE id = '${ACCOUNT}'`);
    assert.equal(account.zalo_name, 'Tôi');
    assert.equal(app.count(/Kẻ Giả Mạo/), 0);
    assert.ok(server.of('loaded').length >= 1, 'the page loaded with its scripts');
    assert.deepEqual(server.of('forged'), []);
  });
});
