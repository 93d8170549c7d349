  // ---------------------------------------- 6. groups: lists, page, join, leave

  const NOT_GROUPS = ['joins', 'feed', 'discover', 'create', 'search'];

  function groupKey(href) {
    const m = /\/groups\/([^/?#]+)/.exec(String(href || ''));
    if (!m || NOT_GROUPS.includes(m[1])) return null;
    return m[1];
  }

  const groupAddress = (key) => SITE + '/groups/' + key + '/';
  const groupLinks = (root) => qa('a[href]', root).filter((a) => groupKey(a.href));

  function memberCount(s) {
    const m = /(\d[\d.,]*(?:\s*(?:triệu|nghìn|ngàn|tr|k|m)(?![a-zà-ỹ]))?)\s*(?:thành viên|members|member)/i.exec(String(s || ''));
    return m ? m[1].trim() : null;
  }

  function searchPrivacy(s) {
    const l = lower(s);
    if (l.includes('riêng tư') || l.includes('private')) return 'private';
    if (l.includes('công khai') || l.includes('public')) return 'public';
    return 'unknown';
  }

  function pagePrivacy(s) {
    const l = lower(s);
    if (l.includes('nhóm riêng tư') || l.includes('private group')) return 'private';
    if (l.includes('nhóm công khai') || l.includes('public group')) return 'public';
    return 'unknown';
  }

  const JOIN_LABEL_RE = /^(tham gia nhóm|join group)/i;
  const isJoinRequest = (b) => {
    const s = lower(text(b) + ' ' + label(b));
    return ['đã gửi yêu cầu', 'huỷ yêu cầu', 'hủy yêu cầu', 'cancel request', 'requested'].some((w) => s.includes(w));
  };
  const isJoinOnPage = (b) => JOIN_LABEL_RE.test(label(b)) || ['tham gia nhóm', 'join group'].includes(lower(text(b)));
  const isJoinInResult = (b) => JOIN_LABEL_RE.test(label(b)) || ['tham gia', 'join'].includes(lower(text(b)));
  const isJoined = (b) => ['đã tham gia', 'joined'].includes(lower(text(b)));

  const TRIGGER_WORDS = ['viết gì đi', 'đang nghĩ gì', 'write something', "what's on your mind", 'tạo bài viết công khai', 'create a public post'];
  const isTrigger = (b) => {
    const s = lower(text(b) + '\n' + label(b));
    return TRIGGER_WORDS.some((w) => s.includes(w));
  };
  const composerTrigger = (root) => buttons(root || mainRegion() || document.body).find(isTrigger) || null;

  async function myGroups() {
    const main = (await waitFor(mainRegion, 15000)) || document.body;
    const items = () => qa('[role="list"] [role="listitem"]', main).filter((li) => q('a[href*="/groups/"]', li));
    if (!(await waitFor(() => items().length > 0, 15000))) {
      throw new Error('không thấy danh sách nhóm trên trang (' + location.pathname + ')');
    }
    let total = 0;
    for (const h of qa('h1, h2, h3', main)) {
      const m = /\((\d[\d.,]*)\)$/.exec(text(h));
      if (m) { total = Number(m[1].replace(/[.,]/g, '')); break; }
    }
    const count = () => new Set(items().map((li) => groupKey((groupLinks(li)[0] || {}).href)).filter(Boolean)).size;
    for (let i = 0, quiet = 0; i < 80 && quiet < 3; i++) {
      if (total && count() >= total) break;
      const before = count();
      window.scrollTo(0, document.documentElement.scrollHeight);
      const grew = await waitFor(() => count() > before, 6000, 300);
      quiet = grew ? 0 : quiet + 1;
      await sleep(rand(300, 700));
    }
    window.scrollTo(0, 0);
    const seen = new Set();
    const out = [];
    for (const li of items()) {
      const link = q('a[href*="/groups/"]', li);
      const key = groupKey(link.href);
      if (!key || seen.has(key)) continue;
      seen.add(key);
      const ls = lines(li);
      append(out, { fbId: key, url: groupAddress(key), name: ls[0] || key, note: ls.length > 1 ? ls.slice(1, 3).join(' ') : null, total });
    }
    return out;
  }

  function readResult(art) {
    const links = groupLinks(art);
    if (!links.length) return null;
    const link = links.find((a) => text(a)) || links[0];
    const key = groupKey(link.href);
    const ls = lines(art);
    const name = cut((text(link) || ls[0] || label(link) || key).replace(/^(ảnh đại diện của|profile picture of)\s*/i, ''), 200);
    const meta = ls.find((l) => /công khai|riêng tư|public|private/i.test(l)) || '';
    const btns = qa('[role="button"], button', art);
    const pending = btns.some(isJoinRequest);
    const joinBtn = btns.some(isJoinInResult);
    return {
      fbId: key,
      url: groupAddress(key),
      name,
      privacy: searchPrivacy(meta),
      members: memberCount(meta),
      joined: !joinBtn && !pending,
      pending,
      meta,
    };
  }

  async function searchGroups(p) {
    const limit = limitOf(p.limit, 60);
    const main = (await waitFor(mainRegion, 15000)) || document.body;
    const results = () => qa('[role="article"]', main).filter((a) => q('a[href*="/groups/"]', a));
    if (!(await waitFor(() => results().length > 0, 20000))) {
      const head = lower(bodyText(6000));
      if (head.includes('không tìm thấy kết quả') || head.includes('no results')) return [];
      throw new Error('không thấy kết quả tìm nhóm trên trang (' + location.pathname + ')');
    }
    for (let i = 0, quiet = 0; i < 80 && quiet < 4 && results().length < limit; i++) {
      const before = results().length;
      const bottom = () => Math.max(0, document.documentElement.scrollHeight - window.innerHeight);
      window.scrollTo(0, Math.max(0, bottom() - 900));
      await sleep(rand(150, 350));
      window.scrollTo(0, bottom());
      const grew = await waitFor(() => results().length > before, 12000, 300);
      quiet = grew ? 0 : quiet + 1;
      await sleep(rand(300, 700));
    }
    window.scrollTo(0, 0);
    const seen = new Set();
    const out = [];
    for (const art of results()) {
      if (out.length >= limit) break;
      const r = readResult(art);
      if (!r || seen.has(r.fbId)) continue;
      seen.add(r.fbId);
      append(out, r);
    }
    return out;
  }

  function groupState() {
    const main = mainRegion() || document.body;
    const header = cut(rendered(main), 3000);
    const low = lower(header);
    const privacy = pagePrivacy(header);
    const btns = buttons(main);
    const pending = btns.some(isJoinRequest);
    const joinBtn = btns.some(isJoinOnPage);
    const joinedBtn = btns.some(isJoined);
    const canPost = !!composerTrigger(main);
    return {
      url: location.href,
      privacy,
      members: memberCount(header),
      joined: !joinBtn && !pending && (joinedBtn || canPost || privacy !== 'unknown'),
      pending,
      canPost,
      unavailable: ['nội dung này hiện không hiển thị', "content isn't available", "this content isn't available"].some((w) => low.includes(w)),
    };
  }

  const isClose = (e) => /^(Đóng|Close)/.test(label(e));

  async function joinGroup() {
    const main = mainRegion() || document.body;
    const btn = buttons(main).find(isJoinOnPage);
    if (!btn) return groupState().joined ? 'joined' : 'failed';
    await clickEl(btn);
    await sleep(rand(2500, 4000));
    const dlg = dialogs()[0];
    if (dlg && /câu hỏi|question|quy tắc|rules/i.test(rendered(dlg))) {
      const close = qa('[aria-label]', dlg).find((e) => visible(e) && isClose(e));
      if (close) await clickEl(close);
      await sleep(500);
      return 'questions';
    }
    const st = groupState();
    if (st.pending) return 'pending';
    return st.joined ? 'joined' : 'failed';
  }

  async function closeTopDialog() {
    const all = dialogs();
    const top = all[all.length - 1];
    const btn = top ? qa('[role="button"], button, [aria-label]', top)
      .find((b) => visible(b) && (['huỷ', 'hủy', 'cancel'].includes(lower(text(b))) || isClose(b))) : null;
    if (btn) await clickEl(btn);
    else keyDown('Escape');
    await sleep(300);
  }

  const joinedButton = () => buttons().find(isJoined) || null;
  const joinButton = () => buttons().find(isJoinOnPage) || null;
  const LEAVE_CONFIRM = ['rời khỏi nhóm', 'rời nhóm', 'leave group', 'leave'];
  const confirmButton = (d) => buttons(d).find((b) => LEAVE_CONFIRM.includes(lower(text(b)))) || null;

  function leaveItem() {
    const items = qa('[role="menuitem"]').concat(qa('[role="button"], [role="option"], a, span, div'));
    return items.find((e) => visible(e) && ['rời nhóm', 'leave group'].includes(lower(text(e)))) || null;
  }

  async function leaveGroup(p) {
    const joined = joinedButton();
    if (!joined) {
      if (joinButton()) return { left: true, already: true };
      throw new Error('không thấy nút "Đã tham gia" trên trang nhóm');
    }
    await clickEl(joined);
    const item = await waitFor(leaveItem, 6000);
    if (!item) {
      keyDown('Escape');
      throw new Error('menu của nút Đã tham gia không có mục Rời nhóm');
    }
    if (p.dryRun) {
      keyDown('Escape');
      await sleep(300);
      return { dryRun: true, menuHasLeave: true };
    }
    await clickEl(item);
    const dlg = await waitFor(() => dialogs()
      .find((d) => /rời nhóm|rời khỏi nhóm|leave group/i.test(rendered(d)) && confirmButton(d)), 8000);
    if (!dlg) {
      await closeTopDialog();
      throw new Error('không thấy hộp xác nhận "Rời nhóm?"');
    }
    const confirm = confirmButton(dlg);
    const confirmText = text(confirm);
    await clickEl(confirm);
    const done = await waitFor(() => !dialogs().length && !joinedButton() && joinButton(), 20000, 500);
    if (!done) {
      await closeTopDialog();
      throw new Error('đã bấm "' + confirmText + '" nhưng trang vẫn hiện Đã tham gia sau 20s');
    }
    return { left: true };
  }
