// The busy overlay and input blocking. Timers run at real speed here, or on
// the page's paused clock where a test times them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, pauseClock } from '../harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const setBusy = (page, busy, note) => page.evaluate(([b, n]) => window.__za.setBusy({ busy: b, note: n }), [busy, note]);
const overlay = (page) => page.evaluate(() => {
  const o = document.getElementById('za-busy');
  if (!o) return null;
  return { shown: getComputedStyle(o).display !== 'none', note: o.querySelector('.za-busy-note').textContent, markup: o.querySelector('b') !== null };
});

test('a 300 ms hold never shows the overlay; a long one shows it after 700 ms and hides at the release', async () => {
  const page = await openPage(browser, {}, { scale: 1 });
  await pauseClock(page);
  await setBusy(page, true, 'Gửi tin');
  await page.clock.runFor(300);
  await setBusy(page, false, '');
  await page.clock.runFor(5000);
  assert.equal(await overlay(page), null);

  await setBusy(page, true, '<b>Gửi tin</b> cho An');
  await page.clock.runFor(699);
  assert.equal(await overlay(page), null);
  await page.clock.runFor(1);
  // The note is text, never markup.
  assert.deepEqual(await overlay(page), { shown: true, note: '<b>Gửi tin</b> cho An', markup: false });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#za-style').length), 1);

  // A new hold while shown only changes the note.
  await setBusy(page, true, 'Đồng bộ danh bạ');
  assert.deepEqual(await overlay(page), { shown: true, note: 'Đồng bộ danh bạ', markup: false });

  // Back-to-back holds: hidden at once, back 700 ms later with the new note.
  await setBusy(page, false, '');
  assert.equal((await overlay(page)).shown, false);
  await setBusy(page, true, 'Trả lời tự động');
  await page.clock.runFor(699);
  assert.equal((await overlay(page)).shown, false);
  await page.clock.runFor(1);
  assert.deepEqual(await overlay(page), { shown: true, note: 'Trả lời tự động', markup: false });
  await setBusy(page, false, '');
  assert.equal((await overlay(page)).shown, false);
  await page.context().close();
});

test('while shown, trusted input is swallowed and the bridge\'s synthetic events pass', async () => {
  const page = await openPage(browser, {}, { scale: 1 });
  const probe = await page.locator('#probe').boundingBox();
  const at = [probe.x + probe.width / 2, probe.y + probe.height / 2];
  await page.mouse.click(...at);
  assert.equal(await page.evaluate(() => window.__probe.clicks), 1);

  await setBusy(page, true, 'Gửi tin');
  await page.waitForFunction(() => document.getElementById('za-busy')?.style.display === 'flex');
  await page.mouse.click(...at);
  await page.evaluate(() => document.getElementById('probe-input').focus());
  await page.keyboard.press('a');
  assert.deepEqual(await page.evaluate(() => [window.__probe.clicks, window.__probe.keys, document.getElementById('probe-input').value]), [1, 0, '']);
  // A trusted click aimed at the page element itself (under the overlay) is swallowed too.
  await page.evaluate(() => { document.getElementById('za-busy').style.pointerEvents = 'none'; });
  await page.mouse.click(...at);
  assert.equal(await page.evaluate(() => window.__probe.clicks), 1);

  await page.evaluate(() => {
    document.getElementById('probe').click();
    document.getElementById('probe-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
  });
  assert.deepEqual(await page.evaluate(() => [window.__probe.clicks, window.__probe.keys]), [2, 1]);

  await setBusy(page, false, '');
  await page.mouse.click(...at);
  assert.equal(await page.evaluate(() => window.__probe.clicks), 3);
  await page.context().close();
});
