// sendMessage main paths: each way of opening a conversation, text with line
// breaks, images (converted when Zalo does not take the type), split mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, ok, sent, PNG_B64, BMP_B64 } from '../harness.mjs';
import { chatConfig, GROUP } from '../chat-data.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function send(params, cfg = chatConfig()) {
  const page = await openPage(browser, cfg);
  try {
    const reply = await ok(page, 'sendMessage', params);
    return { reply, sent: await sent(page), page: await page.evaluate(() => ({
      search: document.getElementById('contact-search-input').value,
      pastes: window.__pastes,
    })) };
  } finally {
    await page.context().close();
  }
}

test('opens each way and sends the text with its line breaks', async (t) => {
  const cases = [
    {
      name: 'visible conversation row',
      params: { query: 'An Nguyễn', targetId: '2000000001', text: 'Chào An\nDòng hai\n\n' },
      opened: { via: 'convrow', targetId: '2000000001', verified: true },
      conv: '2000000001',
    },
    {
      name: 'search, two people of one name: the wanted id is picked',
      params: { query: 'Minh Trần', targetId: '5000000002', text: 'Xin chào' },
      opened: { via: 'search', query: 'Minh Trần', matched: 'Minh Trần', verified: true },
      conv: '5000000002',
    },
    {
      name: 'search with the id under conv.userId',
      params: { query: 'Quân', targetId: '5000000005', text: 'Xin chào' },
      opened: { via: 'search', query: 'Quân', matched: 'Quân', verified: true },
      conv: '5000000005',
    },
    {
      name: 'made-up id: matched by name only, not verified',
      params: { query: 'Lan', targetId: 'h:Lan', text: 'Xin chào' },
      opened: { via: 'search', query: 'Lan', matched: 'Lan', verified: false },
      conv: '5000000003',
    },
    {
      name: 'phone number written with dashes',
      params: { phone: '090-123-4567', query: 'Phúc', text: 'Chào anh' },
      opened: { via: 'phone', phone: '0901234567', matched: 'Phúc', stranger: true },
      conv: '5000000004',
    },
    {
      name: 'group member reached through the member list (second of two of one name)',
      params: { viaGroupId: GROUP.id, viaGroupName: GROUP.name, query: 'Hà', targetId: '4000000009', text: 'Chào Hà' },
      opened: { via: 'group', groupId: GROUP.id, name: 'Hà', uid: '4000000009' },
      conv: '4000000009',
    },
    {
      name: 'group member whose chat has no row while the list keeps the group selected',
      params: { viaGroupId: GROUP.id, viaGroupName: GROUP.name, query: 'Bình', targetId: '4000000001', text: 'Chào Bình' },
      cfg: chatConfig({ keepSelection: true }),
      opened: { via: 'group', groupId: GROUP.id, name: 'Bình', uid: '4000000001' },
      conv: '4000000001',
    },
    {
      name: 'phone number while another chat is open',
      params: { phone: '0901234567', query: 'Phúc', text: 'Chào anh' },
      cfg: chatConfig({}, { openAtStart: '2000000001' }),
      opened: { via: 'phone', phone: '0901234567', matched: 'Phúc', stranger: true },
      conv: '5000000004',
    },
    {
      name: 'hidden chat with the PIN',
      params: { query: 'Bí Mật', targetId: '6000000001', hidden: true, hiddenPin: '1234', text: 'Bí mật' },
      opened: { via: 'hidden', query: 'Bí Mật', matched: 'Bí Mật', verified: true },
      conv: '6000000001',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { reply, sent: out } = await send(c.params, c.cfg);
      assert.deepEqual(reply, { opened: c.opened, sent: true, via: 'button', images: 0 });
      assert.equal(out.length, 1);
      assert.equal(out[0].conv, c.conv);
      assert.equal(out[0].text.replace(/\n+$/, ''), c.params.text.replace(/\n+$/, ''));
    });
  }
});

test('text and images go out as one message; types Zalo does not take become PNG', async () => {
  const images = [
    { name: 'a.png', mime: 'image/png', b64: PNG_B64 },
    { name: 'b.bmp', mime: 'image/bmp', b64: BMP_B64 },
    { name: 'c.jpg', mime: 'image/jpeg', b64: Buffer.from('not really a jpeg').toString('base64') },
    { b64: PNG_B64 },
  ];
  const { reply, sent: out } = await send({ query: 'An Nguyễn', targetId: '2000000001', text: 'Ảnh mới\nGiá tốt', images });
  assert.deepEqual(reply, { opened: { via: 'convrow', targetId: '2000000001', verified: true }, sent: true, via: 'button', images: 4 });
  assert.equal(out.length, 1);
  assert.equal(out[0].text, 'Ảnh mới\nGiá tốt');
  assert.deepEqual(out[0].images.map((f) => [f.name, f.type]), [
    ['a.png', 'image/png'], ['b.png', 'image/png'], ['c.jpg', 'image/jpeg'], ['photo.png', 'image/png'],
  ]);
});

test('split mode: the images first, then the text', async () => {
  const { reply, sent: out } = await send({
    query: 'An Nguyễn', targetId: '2000000001', text: 'Chú thích', splitImages: true,
    images: [{ name: 'a.png', mime: 'image/png', b64: PNG_B64 }],
  });
  assert.deepEqual(reply, { opened: { via: 'convrow', targetId: '2000000001', verified: true }, sent: true, via: 'button', images: 1, split: true });
  assert.deepEqual(out.map((m) => [m.text.trim(), m.images.length]), [['', 1], ['Chú thích', 0]]);
});

test('an ignored image paste is retried and the images are attached once', async () => {
  const { reply, sent: out, page } = await send({
    query: 'An Nguyễn', targetId: '2000000001', images: [{ name: 'a.png', mime: 'image/png', b64: PNG_B64 }],
  }, chatConfig({ ignoreImagePastes: 1 }));
  assert.equal(reply.images, 1);
  assert.equal(page.pastes.length, 2);
  assert.equal(out.length, 1);
  assert.equal(out[0].images.length, 1);
});
