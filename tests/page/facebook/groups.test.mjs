// Facebook bridge group methods on fixture pages: the joined-groups list,
// search results, the group page, joining and leaving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, call, ok, openFb, go } from '../fb-harness.mjs';

let browser;
let page;
before(async () => {
  browser = await launch();
  page = await openFb(browser, { '*': '' });
});
after(async () => { await browser.close(); });

// A joined-groups page that shows `first` items and adds `step` more each
// time the document is scrolled to its bottom, up to `all`.
const joinsPage = ({ heading, all, first, step, extra = '' }) => `
<div role="main">${heading ? `<h2>${heading}</h2>` : ''}<div role="list" id="list"></div>${extra}</div>
<script>
  const list = document.getElementById('list');
  let shown = 0;
  function add(n) {
    for (let i = 0; i < n && shown < ${all}; i++, shown++) {
      const li = document.createElement('div');
      li.setAttribute('role', 'listitem');
      li.style.height = '120px';
      const a = document.createElement('a');
      a.href = 'https://www.facebook.com/groups/' + (1000 + shown) + '/?ref=bookmarks';
      a.textContent = 'Nhóm ' + shown;
      const note = document.createElement('div');
      note.innerHTML = '<span>Lần hoạt động gần nhất: ' + shown + ' phút</span><br><span>Thêm</span><br><span>Bỏ qua</span>';
      li.append(a, note);
      list.append(li);
    }
  }
  add(${first});
  window.addEventListener('scroll', () => {
    if (window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2) {
      setTimeout(() => add(${step}), 50);
    }
  });
</script>`;

test('myGroups scrolls until the heading count, skips non-group links, reads name and note', async () => {
  const extra = `<div role="list"><div role="listitem"><a href="/groups/joins/">Tất cả</a></div>
    <div role="listitem"><a href="/groups/feed/">Bảng feed</a></div><div role="listitem"><a href="/groups/discover">Khám phá</a></div></div>`;
  await go(page, '/groups/joins/', { '*': joinsPage({ heading: 'Tất cả các nhóm bạn đã tham gia (23)', all: 40, first: 10, step: 5, extra }) });
  const groups = await ok(page, 'myGroups');
  assert.equal(groups.length, 25, 'stops at the first load that reaches 23');
  assert.deepEqual(groups[0], {
    fbId: '1000', url: 'https://www.facebook.com/groups/1000/', name: 'Nhóm 0',
    note: 'Lần hoạt động gần nhất: 0 phút Thêm', total: 23,
  });
  assert.ok(groups.every((g) => /^\d+$/.test(g.fbId)));
  assert.equal(await page.evaluate(() => window.scrollY), 0);

  await go(page, '/groups/joins/', { '*': joinsPage({ all: 14, first: 10, step: 4 }) });
  const noHeading = await ok(page, 'myGroups');
  assert.equal(noHeading.length, 14);
  assert.equal(noHeading[13].total, 0);

  await go(page, '/groups/joins/', { '*': '<div role="main"><p>Trống</p></div>' });
  assert.equal((await call(page, 'myGroups', null)).data, 'không thấy danh sách nhóm trên trang (/groups/joins/)');
});

const result = (key, name, meta, button) => `
<div role="article"><a href="https://www.facebook.com/groups/${key}/" aria-label="Ảnh đại diện của ${name}"><img src="x.png"></a>
  <a href="https://www.facebook.com/groups/${key}/">${name}</a><div>${meta}</div>${button}</div>`;

test('searchGroups reads privacy, members and membership of each result', async () => {
  const body = `<div role="main">
    ${result('111', 'Cà phê Sài Gòn', 'Công khai · 3,6K thành viên · 10 bài viết/ngày', '<div role="button">Tham gia</div>')}
    ${result('222', 'Chợ đồ cũ', 'Riêng tư · 1,3 triệu thành viên', '<div role="button" aria-label="Hủy yêu cầu">Đã gửi</div>')}
    ${result('333', 'Yoga', 'Public · 2.1M members', '<div role="button">Truy cập</div>')}
    ${result('111', 'Cà phê Sài Gòn', 'Công khai', '')}
    <div role="article"><a href="https://www.facebook.com/groups/search/">Xem thêm</a></div>
    ${result('444', '', 'Nhóm riêng tư', '')}
  </div>`;
  await go(page, '/groups/search/groups/?q=x', { '*': body });
  const found = await ok(page, 'searchGroups', { limit: 3 });
  assert.deepEqual(found, [
    { fbId: '111', url: 'https://www.facebook.com/groups/111/', name: 'Cà phê Sài Gòn', privacy: 'public', members: '3,6K',
      joined: false, pending: false, meta: 'Công khai · 3,6K thành viên · 10 bài viết/ngày' },
    { fbId: '222', url: 'https://www.facebook.com/groups/222/', name: 'Chợ đồ cũ', privacy: 'private', members: '1,3 triệu',
      joined: false, pending: true, meta: 'Riêng tư · 1,3 triệu thành viên' },
    { fbId: '333', url: 'https://www.facebook.com/groups/333/', name: 'Yoga', privacy: 'public', members: '2.1M',
      joined: true, pending: false, meta: 'Public · 2.1M members' },
  ]);
  const all = await ok(page, 'searchGroups', {});
  assert.deepEqual(all.map((g) => g.fbId), ['111', '222', '333', '444']);
  assert.equal(all[3].name, 'Nhóm riêng tư', 'without link text: the first text line');

  await go(page, '/groups/search/groups/?q=zzz', { '*': '<div role="main">Không tìm thấy kết quả nào</div>' });
  assert.deepEqual(await ok(page, 'searchGroups', { limit: 5 }), []);
  await go(page, '/groups/search/groups/?q=zzz', { '*': '<div role="main">Đang tải</div>' });
  assert.equal((await call(page, 'searchGroups', {})).data, 'không thấy kết quả tìm nhóm trên trang (/groups/search/groups/)');
});

test('groupState and joinGroup read the group page', async () => {
  const cases = [
    { name: 'public, no join button, no composer', body: '<div role="main"><h1>Nhóm A</h1><span>Nhóm Công khai · 850 thành viên</span></div>',
      want: { privacy: 'public', members: '850', joined: true, pending: false, canPost: false, unavailable: false } },
    { name: 'private with join button', body: '<div role="main"><span>Nhóm riêng tư · 12K thành viên</span><div role="button" aria-label="Tham gia nhóm">Tham gia nhóm</div></div>',
      want: { privacy: 'private', members: '12K', joined: false, pending: false, canPost: false } },
    { name: 'request waiting', body: '<div role="main"><div role="button">Hủy yêu cầu</div></div>',
      want: { privacy: 'unknown', joined: false, pending: true } },
    { name: 'composer', body: '<div role="main"><div role="button">Bạn viết gì đi...</div></div>',
      want: { joined: true, canPost: true } },
    { name: 'unknown privacy and nothing else', body: '<div role="main"><p>Trang</p></div>', want: { joined: false, members: null } },
    { name: 'gone', body: '<div role="main">Nội dung này hiện không hiển thị</div>', want: { unavailable: true } },
  ];
  for (const c of cases) {
    await go(page, '/groups/1/', { '*': c.body });
    const st = await ok(page, 'groupState');
    assert.deepEqual(Object.keys(st), ['url', 'privacy', 'members', 'joined', 'pending', 'canPost', 'unavailable']);
    for (const [k, v] of Object.entries(c.want)) assert.deepEqual(st[k], v, `${c.name}: ${k}`);
  }

  await go(page, '/groups/1/', { '*': '<div role="main"><div role="button">Đã tham gia</div></div>' });
  assert.equal(await ok(page, 'joinGroup'), 'joined');
  await go(page, '/groups/1/', { '*': `<div role="main"><div role="button" id="j">Tham gia nhóm</div></div>
    <script>j.onclick = () => { const d = document.createElement('div'); d.setAttribute('role', 'dialog');
      d.innerHTML = '<p>Trả lời câu hỏi</p><div role="button" aria-label="Đóng">x</div>';
      d.querySelector('[aria-label]').onclick = () => d.remove(); document.body.append(d); };</script>` });
  assert.equal(await ok(page, 'joinGroup'), 'questions');
  assert.equal(await page.evaluate(() => document.querySelectorAll('[role=dialog]').length), 0);
  await go(page, '/groups/1/', { '*': `<div role="main"><div role="button" id="j">Tham gia nhóm</div></div>
    <script>j.onclick = () => { j.textContent = 'Hủy yêu cầu'; };</script>` });
  assert.equal(await ok(page, 'joinGroup'), 'pending');
});

// A group page whose "Đã tham gia" button opens a menu with "Rời nhóm"; the
// confirmation turns the page into a join button (unless `stuck`).
const leavePage = (stuck = false) => `<div role="main"><div role="button" id="joined">Đã tham gia</div></div>
<script>
  window.__left = 0;
  joined.onclick = () => {
    const m = document.createElement('div'); m.setAttribute('role', 'menu'); m.id = 'menu';
    m.innerHTML = '<div role="menuitem">Theo dõi</div><div role="menuitem" id="leave">Rời nhóm</div>';
    document.body.append(m);
    leave.onclick = () => {
      m.remove();
      const d = document.createElement('div'); d.setAttribute('role', 'dialog');
      d.innerHTML = '<p>Rời nhóm?</p><div role="button" id="cancel">Hủy</div><div role="button" id="ok">Rời khỏi nhóm</div>';
      document.body.append(d);
      d.querySelector('#cancel').onclick = () => d.remove();
      d.querySelector('#ok').onclick = () => {
        window.__left++;
        d.remove();
        if (!${stuck}) joined.textContent = 'Tham gia nhóm';
      };
    };
  };
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') document.getElementById('menu')?.remove(); });
</script>`;

test('leaveGroup: dry run, real leave, already left and a leave that does not take', async () => {
  await go(page, '/groups/1/', { '*': leavePage() });
  assert.deepEqual(await ok(page, 'leaveGroup', { dryRun: true }), { dryRun: true, menuHasLeave: true });
  assert.equal(await page.evaluate(() => [window.__left, !!document.getElementById('menu')].join()), '0,false');
  assert.deepEqual(await ok(page, 'leaveGroup', {}), { left: true });
  assert.equal(await page.evaluate(() => window.__left), 1);
  assert.deepEqual(await ok(page, 'leaveGroup', {}), { left: true, already: true });

  await go(page, '/groups/1/', { '*': '<div role="main"><p>Nhóm</p></div>' });
  assert.equal((await call(page, 'leaveGroup', {})).data, 'không thấy nút "Đã tham gia" trên trang nhóm');
  await go(page, '/groups/1/', { '*': '<div role="main"><div role="button">Đã tham gia</div></div>' });
  assert.equal((await call(page, 'leaveGroup', {})).data, 'menu của nút Đã tham gia không có mục Rời nhóm');
  await go(page, '/groups/1/', { '*': leavePage(true) });
  assert.equal((await call(page, 'leaveGroup', {})).data, 'đã bấm "Rời khỏi nhóm" nhưng trang vẫn hiện Đã tham gia sau 20s');
});
