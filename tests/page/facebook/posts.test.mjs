// Facebook bridge "createPost" and "closeComposer" on a fixture group page
// whose composer behaves like the rich-text editor: user-like insertions,
// image previews from the file input, the post button lit by content.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, call, ok, openFb, go } from '../fb-harness.mjs';
import { PNG_B64 as PNG } from '../harness.mjs';

let browser;
let page;
before(async () => {
  browser = await launch();
  page = await openFb(browser, { '*': '' });
});
after(async () => { await browser.close(); });

// cfg: who (name shown in the composer), drop ("once" / "always": the editor
// loses the line holding "cuối"), cut (the editor keeps only the first four
// digits of every run of digits), pending (the group holds posts for review).
const groupPage = (cfg = {}) => `
<div role="main"><h1>Nhóm thử</h1><span>Nhóm công khai</span>
  <div role="button" id="trig">Bạn viết gì đi...</div><div id="feed"></div></div>
<script>
  const cfg = ${JSON.stringify(cfg)};
  window.__inputs = [];
  let dropped = 0;
  trig.onclick = () => {
    const d = document.createElement('div'); d.setAttribute('role', 'dialog'); d.id = 'composer';
    const who = document.createElement('div'); who.textContent = 'Tạo bài viết ' + (cfg.who || 'Chị A');
    const ed = document.createElement('div'); ed.setAttribute('role', 'textbox'); ed.contentEditable = 'true'; ed.id = 'ed';
    const file = document.createElement('input'); file.type = 'file'; file.multiple = true; file.style.display = 'none';
    const post = document.createElement('div'); post.setAttribute('role', 'button'); post.setAttribute('aria-label', 'Đăng');
    post.setAttribute('aria-disabled', 'true'); post.textContent = 'Đăng';
    const close = document.createElement('div'); close.setAttribute('role', 'button'); close.setAttribute('aria-label', 'Đóng'); close.textContent = 'X';
    d.append(who, ed, file, post, close);
    document.body.append(d);
    const light = () => post.setAttribute('aria-disabled', ed.textContent.trim() || d.querySelector('img') ? 'false' : 'true');
    ed.addEventListener('input', (e) => {
      window.__inputs.push(e.data);
      if (cfg.drop && e.data && e.data.includes('cuối') && (cfg.drop === 'always' || dropped++ === 0)) {
        const blocks = ed.querySelectorAll('div, p');
        (blocks[blocks.length - 1] || ed.lastChild).textContent = '';
      }
      if (cfg.cut) {
        const walker = document.createTreeWalker(ed, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) n.data = n.data.replace(/(\\d{4})\\d+/g, '$1');
      }
      light();
    });
    file.onchange = () => {
      for (const f of file.files) { const i = document.createElement('img'); i.src = URL.createObjectURL(f); i.alt = f.name + ':' + f.type; d.append(i); }
      light();
    };
    close.onclick = () => {
      const c = document.createElement('div'); c.setAttribute('role', 'dialog');
      c.innerHTML = '<p>Bỏ bài viết?</p><div role="button">Tiếp tục</div><div role="button" id="discard">Bỏ</div>';
      c.querySelector('#discard').onclick = () => { c.remove(); d.remove(); };
      document.body.append(c);
    };
    post.onclick = () => {
      window.__posted = ed.innerText;
      d.remove();
      const art = document.createElement('div'); art.setAttribute('role', 'article');
      art.innerHTML = '<a href="https://www.facebook.com/me/?ref=x">Chị A</a><a href="https://www.facebook.com/groups/1/posts/999/?comment_id=5">1 phút</a>';
      feed.prepend(art);
      if (cfg.pending) feed.prepend(Object.assign(document.createElement('p'), { textContent: 'Bài viết của bạn đang chờ phê duyệt' }));
    };
  };
</script>`;

const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

test('createPost types lines as paragraphs without splitting emoji, posts and finds the post', async () => {
  await go(page, '/groups/1/', { '*': groupPage({ pending: true }) });
  const textIn = 'Chào 👋🏽 bạn 1️⃣ 🇻🇳\r\nDòng hai\nDòng ba ' + '🇻🇳'.repeat(90);
  const r = await ok(page, 'createPost', { text: textIn, images: [], profileName: 'Chị A', profileUrl: 'https://www.facebook.com/me/' });
  assert.deepEqual(r, { posted: true, pending: true, postUrl: 'https://www.facebook.com/groups/1/posts/999/', typedChars: 'Chào bạn Dòng hai Dòng ba'.length, attached: 0 });
  assert.equal(await page.evaluate(() => window.__posted), 'Chào 👋🏽 bạn 1️⃣ 🇻🇳\nDòng hai\nDòng ba ' + '🇻🇳'.repeat(90));
  const inputs = (await page.evaluate(() => window.__inputs)).filter((d) => d);
  assert.ok(inputs.length > 3, 'typed in chunks');
  for (const d of inputs) {
    assert.ok(!lone.test(d), `chunk with a lone surrogate: ${d}`);
    assert.equal((d.match(/[\u{1F1E6}-\u{1F1FF}]/gu) || []).length % 2, 0, `flag split in ${d}`);
  }

  // an own address with a query never matches
  await go(page, '/groups/1/', { '*': groupPage() });
  const page2 = await ok(page, 'createPost', { text: 'Xin chào', profileUrl: 'https://www.facebook.com/profile.php?id=6150' });
  assert.equal(page2.postUrl, null);
  assert.equal(page2.pending, false);
});

test('createPost retypes a lost line, and refuses to post a text it could not type', async () => {
  const text = 'Dòng một\nDòng hai\nDòng ba cuối';
  await go(page, '/groups/1/', { '*': groupPage({ drop: 'once' }) });
  const r = await ok(page, 'createPost', { text });
  assert.equal(r.posted, true);
  assert.equal(await page.evaluate(() => window.__posted), text);

  await go(page, '/groups/1/', { '*': groupPage({ drop: 'always' }) });
  const bad = await call(page, 'createPost', { text });
  assert.equal(bad.ok, false);
  const [head, step, where, shows] = bad.data.split('\n');
  assert.equal(head, 'nội dung điền vào ô soạn bị thiếu (17/30 ký tự), đã đóng hộp soạn, không đăng');
  assert.equal(step, '• bước: gõ nội dung');
  assert.equal(where, '• trang: https://www.facebook.com/groups/1/');
  assert.ok(shows.startsWith('• Facebook hiện: "'), shows);
  assert.equal(await page.evaluate(() => [window.__posted === undefined, document.querySelectorAll('[role=dialog]').length].join()), 'true,0');
});

test('createPost refuses a text whose phone number or price the editor cut short', async () => {
  await go(page, '/groups/1/', { '*': groupPage({ cut: true }) });
  const bad = await call(page, 'createPost', { text: 'Liên hệ 0912345678, giá 250000đ' });
  assert.equal(bad.ok, false);
  const [head, step] = bad.data.split('\n');
  assert.equal(head, 'nội dung điền vào ô soạn bị thiếu (22/30 ký tự), đã đóng hộp soạn, không đăng');
  assert.equal(step, '• bước: gõ nội dung');
  assert.equal(await page.evaluate(() => [window.__posted === undefined, document.querySelectorAll('[role=dialog]').length].join()), 'true,0');

  // digits kept whole are posted; a keycap emoji counts as an emoji, not as its digit
  await go(page, '/groups/1/', { '*': groupPage() });
  const r = await ok(page, 'createPost', { text: 'Gọi 0912345678 1️⃣ giá 250000đ' });
  assert.equal(r.typedChars, 'Gọi 0912345678 giá 250000đ'.length);
});

test('createPost dry run with images, identity mismatch, empty post and skips', async () => {
  await go(page, '/groups/1/', { '*': groupPage() });
  const images = [{ b64: PNG, mime: 'image/png', name: 'a.png' }, { b64: PNG }];
  const dry = await ok(page, 'createPost', { text: 'Ảnh mới', images, dryRun: true });
  assert.deepEqual(dry, { dryRun: true, typedChars: 'Ảnh mới'.length, attached: 2, closed: true });
  assert.equal(await page.evaluate(() => window.__posted), undefined);

  await go(page, '/groups/1/', { '*': groupPage() });
  const who = await call(page, 'createPost', { text: 'x', profileName: 'Shop B' });
  assert.ok(who.data.startsWith('hộp soạn bài không đăng dưới tên "Shop B" (đầu hộp: "Tạo bài viết Chị A'), who.data);
  assert.ok(who.data.includes('chuyển hồ sơ trong tab Facebook rồi thử lại\n• bước: mở hộp soạn bài'), who.data);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[role=dialog]').length), 0);

  assert.ok((await call(page, 'createPost', { text: '  ' })).data.startsWith('bài trống\n• bước: chuẩn bị'));

  const skips = [
    ['<div role="main"><span>Nhóm riêng tư</span><div role="button">Tham gia nhóm</div></div>', 'SKIP: chưa tham gia nhóm riêng tư'],
    ['<div role="main"><div role="button">Hủy yêu cầu</div></div>', 'SKIP: đã gửi yêu cầu tham gia, chờ quản trị viên duyệt'],
    ['<div role="main">This content isn\'t available right now</div>', 'SKIP: nhóm không tồn tại hoặc không xem được'],
    ['<div role="main"><div role="button">Đã tham gia</div></div>', 'SKIP: nhóm không cho bạn đăng bài (không có ô soạn bài)'],
  ];
  for (const [body, want] of skips) {
    await go(page, '/groups/1/', { '*': body });
    assert.equal((await call(page, 'createPost', { text: 'x' })).data, want);
  }
  await go(page, '/groups/1/', { '*': '<p>Trang nhẹ</p>' });
  assert.ok((await call(page, 'createPost', { text: 'x' })).data
    .startsWith('Facebook đang trả giao diện unknown, bridge chỉ làm được trên bản máy tính (Comet)\n• bước: chuẩn bị'));
  // The page's text in the error is cut at 240 characters, here through an
  // emoji: the emoji stays whole, and the error reaches the core as written.
  await go(page, '/groups/1/', { '*': `<p>${'a'.repeat(239)}😀😀</p>` });
  const cutThrough = (await call(page, 'createPost', { text: 'x' })).data;
  assert.ok(cutThrough.endsWith(`• Facebook hiện: "${'a'.repeat(239)}😀"`), cutThrough);
  // So is markup cut by "html" at its maximum.
  assert.equal(await ok(page, 'html', { selector: 'p', max: 243 }), `<p>${'a'.repeat(239)}😀`);
});

test('closeComposer answers whether a composer was closed', async () => {
  await go(page, '/groups/1/', { '*': groupPage() });
  assert.equal(await ok(page, 'closeComposer'), false);
  await page.evaluate(() => document.getElementById('trig').click());
  assert.equal(await ok(page, 'closeComposer'), true);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[role=dialog]').length), 0);
});
