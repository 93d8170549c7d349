// A data folder the size of a real shop, made by the real core: a Zalo account
// with 5,000 contacts (tags, exclusions, pins, unread counts), 5,000 friend
// requests (four members files and a phone list), three campaigns of which
// one holds 4,976 jobs (5,000 recipients less 24 excluded), and a Facebook
// account with 1,500 groups and 1,500 queued posts.
//
// Everything goes through the core's own commands except the contacts: only
// a sync from the Zalo page writes those, and the test host has no page, so
// their rows are written into the database file while the host is stopped
// (the host then opens it like any older file). Run alone it makes the
// folder and prints where it is:  node bench/seed.mjs [DIR]
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Host } from './host.mjs';

export const SIZES = { contacts: 5000, groups: 300, excluded: 24, friendRequests: 5000, fbGroups: 1500 };
export const BIG_CAMPAIGN = 'Khuyến mãi cuối năm';
export const ZALO_NAME = 'Shop Lớn';
export const FB_NAME = 'Trang Shop FB';
const ZALO_PAGE = 'https://chat.zalo.me/';
const FB_PAGE = 'https://www.facebook.com/';

/** Small deterministic random numbers, so every run sees the same shop. */
export function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

const FAMILY = ['Nguyễn', 'Trần', 'Lê', 'Phạm', 'Hoàng', 'Huỳnh', 'Phan', 'Vũ', 'Võ', 'Đặng', 'Bùi', 'Đỗ', 'Hồ', 'Ngô', 'Dương', 'Lý'];
const MIDDLE = ['Văn', 'Thị', 'Minh', 'Ngọc', 'Thu', 'Hoàng', 'Đức', 'Thanh', 'Gia', 'Bảo', 'Kim', 'Quốc'];
const GIVEN = [
  'An', 'Bình', 'Chi', 'Dũng', 'Giang', 'Hà', 'Hải', 'Hạnh', 'Hoa', 'Hùng', 'Hương', 'Khánh', 'Lan', 'Linh', 'Long', 'Mai',
  'Minh', 'My', 'Nam', 'Nga', 'Ngọc', 'Nhung', 'Phong', 'Phúc', 'Quân', 'Quỳnh', 'Sơn', 'Tâm', 'Thảo', 'Trang', 'Trung',
  'Tú', 'Tuấn', 'Vân', 'Việt', 'Yến',
];
const SHOPPY = ['Chị {g} bán sỉ', '{g} Boutique', 'Mẹ bé {g}', '🌸 {g} Shop', 'Anh {g} (khách quen)', '{g} — order Quảng Châu'];
const GROUP_WORDS = ['Hội buôn sỉ quần áo', 'Khách quen quận', 'Chợ đồ si', 'Mẹ bỉm sữa', 'Order hàng Thái', 'Thanh lý đồ gia dụng'];
const TAGS = ['khách quen', 'VIP', 'đã mua 2025', 'hỏi giá'];

export function personName(r) {
  if (r.next() < 0.12) return r.pick(SHOPPY).replace('{g}', r.pick(GIVEN));
  return `${r.pick(FAMILY)} ${r.pick(MIDDLE)} ${r.pick(GIVEN)}`;
}

// Avatars are web addresses, as a sync stores them; the benchmark answers
// them itself (see avatarPng) and no request leaves the machine.
export const AVATAR_HOST = 'https://ava.example/';
function avatar(r) {
  return `${AVATAR_HOST}${(0x100000 + r.int(0xefffff)).toString(16)}.png`;
}

const q = (v) => (v === null || v === undefined ? 'NULL' : typeof v === 'number' ? String(v) : `'${String(v).replace(/'/g, "''")}'`);

function sql(db, text) {
  const r = spawnSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', db], { input: text, encoding: 'utf8', maxBuffer: 1 << 26, timeout: 120_000 });
  if (r.error || r.status !== 0) throw new Error(`sqlite3: ${r.error?.message ?? r.stderr}`);
  return r.stdout;
}

/** The contact rows a sync of this shop's Zalo page would have written. */
export function contactRows(accountId, now) {
  const r = random(31);
  const rows = [];
  for (let i = 0; i < SIZES.contacts; i++) {
    const group = (i * SIZES.groups) % SIZES.contacts < SIZES.groups;
    const id = group ? `g${String(7300000000000000000n + BigInt(i * 7919))}` : String(1000000000000000000n + BigInt(i * 104729));
    const name = group ? `${r.pick(GROUP_WORDS)} ${1 + r.int(12)}` : personName(r);
    rows.push({
      id,
      kind: group ? 'group' : 'friend',
      name,
      avatar: r.next() < 0.75 ? avatar(r) : null,
      hidden: r.next() < 0.01 ? 1 : 0,
      pinned: i % 625 === 3 ? 1 : 0,
      unread: r.next() < 0.05 ? 1 + r.int(140) : 0,
      lastMsgAt: r.next() < 0.9 ? now - r.int(90 * 86400) : null,
    });
  }
  return rows.map((c) => ({ ...c, accountId }));
}

function writeContacts(db, rows, now) {
  const values = rows.map(
    (c) =>
      `(${q(c.accountId)}, ${q(c.id)}, ${q(c.kind)}, ${q(c.name)}, ${q(c.avatar)}, 'sync', ${c.hidden}, NULL, ${now}, ${c.pinned}, ${c.unread}, ${q(c.lastMsgAt)}, 0)`,
  );
  sql(
    db,
    `BEGIN;\nINSERT INTO contacts (account_id, id, kind, name, avatar, source, hidden, raw, updated_at, pinned, unread, last_msg_at, excluded) VALUES\n${values.join(',\n')};\nINSERT OR REPLACE INTO kv (key, value) VALUES ('contacts_synced:${rows[0].accountId}', '${now}');\nCOMMIT;\n`,
  );
}

function membersFile(dir, n, r, groupNo) {
  const gid = `g${8100000000000000000n + BigInt(groupNo)}`;
  const gname = `${GROUP_WORDS[groupNo % GROUP_WORDS.length]} ${groupNo + 1}`;
  const lines = ['User ID,Tên,Bạn bè,Nhóm ID,Nhóm'];
  for (let i = 0; i < n; i++) lines.push(`${2000000000000000000n + BigInt(groupNo * 100000 + i * 13)},${personName(r)},0,${gid},${gname}`);
  const file = join(dir, `members_${groupNo + 1}.csv`);
  writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

function phonesFile(dir, n, r) {
  const lines = ['Số điện thoại,Tên'];
  for (let i = 0; i < n; i++) lines.push(`09${String(10000000 + i * 37).padStart(8, '0')},${personName(r)}`);
  const file = join(dir, 'phones.csv');
  writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

function fbGroupsFile(dir, n, r) {
  const lines = ['Tên nhóm,Link,Quyền riêng tư'];
  for (let i = 0; i < n; i++) {
    const privacy = r.next() < 0.7 ? 'Công khai' : r.next() < 0.8 ? 'Riêng tư' : '';
    lines.push(`"${r.pick(GROUP_WORDS)} ${i + 1}",https://www.facebook.com/groups/${4100000000 + i * 17}/,${privacy}`);
  }
  const file = join(dir, 'fb_groups.csv');
  writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

/** Makes the shop in `dataDir` (a fresh folder) and returns what the
 *  benchmarks need to know of it. The host is stopped at the end. */
export async function seedShop(dataDir, log = () => {}) {
  const now = Math.floor(Date.now() / 1000);
  const files = join(dataDir, 'seed-files');
  mkdirSync(files, { recursive: true });

  // 1. the accounts, by the core
  let host = new Host(dataDir);
  const zalo = await host.invoke('add_account', { name: ZALO_NAME, kind: 'zalo' });
  const fb = await host.invoke('add_account', { name: FB_NAME, kind: 'facebook' });
  await host.stop();

  // 2. the contacts a sync would have stored, while no core holds the file
  const db = join(dataDir, 'quorvane.db');
  const contacts = contactRows(zalo.id, now);
  writeContacts(db, contacts, now);
  log(`${contacts.length} contacts written`);

  // 3. the rest through the core's commands
  host = new Host(dataDir);
  try {
    await host.pageEvent(zalo.id, 'status', { loggedIn: true, zaloName: ZALO_NAME }, ZALO_PAGE);
    await host.pageEvent(fb.id, 'status', { loggedIn: true, readyState: 'complete' }, FB_PAGE);
    const r = random(7);
    const friends = contacts.filter((c) => c.kind === 'friend');
    for (const [i, tag] of TAGS.entries()) {
      const ids = friends.filter((_, k) => k % (7 + i * 3) === i).map((c) => c.id);
      await host.invoke('set_contacts_tag', { accountId: zalo.id, ids, tag, add: true });
    }
    const excluded = friends.filter((_, k) => k % 190 === 11).slice(0, SIZES.excluded).map((c) => c.id);
    await host.invoke('set_contacts_excluded', { accountId: zalo.id, ids: excluded, excluded: true });

    // friend requests: four members files of 1,000 and 1,000 phone numbers
    const perFile = SIZES.friendRequests / 5;
    for (let g = 0; g < 4; g++) {
      await host.invoke('friend_import', { accountId: zalo.id, path: membersFile(files, perFile, r, g), groupId: null, groupName: null });
    }
    await host.invoke('friend_import_phones', { accountId: zalo.id, path: phonesFile(files, perFile, r) });
    log(`${(await host.invoke('friend_list', { accountId: zalo.id })).length} friend requests`);

    // campaigns: two small ones sent earlier, then the big one
    const later = now + 2 * 86400;
    const job = (targets, text, batchName, runAt) =>
      host.invoke('add_jobs', {
        accountId: zalo.id, targets, text, runAt, gapSecs: 30, images: [], repeat: 1, repeatEverySecs: 0,
        roundStarts: null, splitImages: false, batchName,
      });
    const target = (c) => ({ id: c.id, name: c.name });
    await job(friends.slice(0, 40).map(target), 'Shop nghỉ Tết từ 25/12, {Chào|Hi} {name} nhé', 'Báo nghỉ lễ', later);
    await job(friends.slice(40, 52).map(target), 'Hàng mới về: áo len, váy dạ', 'Hàng mới', later);
    const big = await job(
      contacts.map(target),
      'Chào {name}, shop có hàng mới về: áo len, váy dạ, khăn choàng. Giảm 20% đến hết tuần, ghé xem nhé!',
      BIG_CAMPAIGN,
      later,
    );
    log(`campaign "${BIG_CAMPAIGN}": ${big.length} jobs`);

    // the Facebook account: groups from a file, one post queued for each
    const imported = await host.invoke('fb_import_groups', { accountId: fb.id, path: fbGroupsFile(files, SIZES.fbGroups, r) });
    await host.invoke('fb_schedule_posts', {
      accountId: fb.id, groupIds: imported.ids, text: 'Thanh lý tủ lạnh, máy giặt cũ giá tốt. Inbox shop nhé!', images: [],
      startAt: later, gapMin: 10, jitterMin: 3,
    });
    log(`Facebook: ${imported.ids.length} groups and as many queued posts`);
    return { zalo: zalo.id, fb: fb.id, jobs: big.length, contacts };
  } finally {
    await host.stop();
    // one file: the write-ahead log folded in, so the folder can be copied
    sql(db, 'PRAGMA wal_checkpoint(TRUNCATE);');
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ?? mkdtempSync(join(tmpdir(), 'quorvane-shop-'));
  mkdirSync(dir, { recursive: true });
  const shop = await seedShop(dir, console.log);
  console.log(`shop data folder: ${dir} (Zalo account ${shop.zalo}, Facebook account ${shop.fb})`);
}
