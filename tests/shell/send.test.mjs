// Scheduled sends through the real program (loopback test build) under a
// virtual display: the account's view shows the fixture chat page of the page
// tests, the injected bridge types, pastes and sends in WebKitGTK, and the
// page reports what it sent. Needs QUORVANE_E2E_BUILD (see send/program.mjs).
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
const now = () => Math.floor(Date.now() / 1000);

function makePng(file) {
  const r = spawnSync('convert', ['-size', '48x32', 'gradient:#1e88e5-#fdd835', `png:${file}`], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return readFileSync(file);
}

test('text with a line break and a PNG image are pasted and sent in the WebKitGTK view', { skip, timeout: 240000 }, async () => {
  const dir = dataRoot();
  const server = await startChatServer({ cfg: chatConfig() });
  let app;
  try {
    await makeDatabase(dir.root);
    const png = join(dir.root, 'anh.png');
    const bytes = makePng(png);
    addAccount(dir.db, ACCOUNT, 'Shop A');
    addBatch(dir.db, ACCOUNT, null, [
      { id: 'job-1', target_id: '2000000001', target_name: 'An Nguyễn', text: 'Chào An\nHàng mới về', images: [png], run_at: now() - 60 },
    ]);

    app = start(dir.root, server.port);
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
    await new Promise((r) => setTimeout(r, 1000)); // let the placed view draw once more
    screenshot('send-account-view.png');
  } catch (e) {
    if (app) console.log(tail(app.output()));
    throw e;
  } finally {
    await app?.stop();
    await server.close();
    dir.remove();
  }
});
