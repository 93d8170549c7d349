// The busy overlay and input blocking. Timers run at real speed here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from '../harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const setBusy = (page, busy, note) => page.evaluate(([b, n]) => window.__za.setBusy({ busy: b, note: n }), [busy, note]);
const overlay = (page) => page.evaluate(() => {
  const o = document.getElementById('za-busy');
  if (!o) return null;
  return { shown: getComputedStyle(o).display !== 'none', note: o.querySelector('.za-busy-note').textContent, markup: o.querySelector('b') !== null };
});

// Timing-sensitive steps run inside the page, on the page's own clock, so a
// loaded test machine does not shift them.
const holdFor = (page, ms, note) => page.evaluate(([ms, note]) => new Promise((resolve) => {
  window.__za.setBusy({ busy: true, note });
  setTimeout(() => {
    window.__za.setBusy({ busy: false, note: '' });
    setTimeout(() => resolve(!!document.getElementById('za-busy') && document.getElementById('za-busy').style.display !== 'none'), 1000);
  }, ms);
}), [ms, note]);
const msUntilShown = (page, note) => page.evaluate((note) => new Promise((resolve) => {
  const t0 = performance.now();
  const check = () => {
    const o = document.getElementById('za-busy');
    if (o && o.style.display !== 'none') return resolve(performance.now() - t0);
    requestAnimationFrame(check);
  };
  window.__za.setBusy({ busy: true, note });
  check();
}), note);

test('a 300 ms hold never shows the overlay; a long one shows it after 700 ms and hides at the release', async () => {
  const page = await openPage(browser, {}, { scale: 1 });
  assert.equal(await holdFor(page, 300, 'Gửi tin'), false);
  assert.equal(await overlay(page), null);

  const elapsed = await msUntilShown(page, '<b>Gửi tin</b> cho An');
  assert.ok(elapsed >= 690 && elapsed < 2500, `shown after ${elapsed} ms`);
  // The note is text, never markup.
  assert.deepEqual(await overlay(page), { shown: true, note: '<b>Gửi tin</b> cho An', markup: false });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#za-style').length), 1);

  // A new hold while shown only changes the note.
  await setBusy(page, true, 'Đồng bộ danh bạ');
  assert.deepEqual(await overlay(page), { shown: true, note: 'Đồng bộ danh bạ', markup: false });

  // Back-to-back holds: hidden at once, back 700 ms later with the new note.
  await setBusy(page, false, '');
  assert.equal((await overlay(page)).shown, false);
  const again = await msUntilShown(page, 'Trả lời tự động');
  assert.ok(again >= 690, `shown again after ${again} ms`);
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
