  // ----------------------------------------------------- 7. posting

  const EDITOR = '[role="textbox"][contenteditable]:not([contenteditable="false"])';
  const composerDialog = () => dialogs().find((d) => q(EDITOR, d)) || null;
  // The letters and digits of a text, runs of anything else as one space: a
  // phone number or a price the editor cut short shows, while emoji the
  // editor turns into images do not count (a keycap's digit goes with it).
  const lettersAndDigits = (s) => String(s || '').replace(/[0-9#*]\uFE0F?\u20E3/gu, ' ')
    .replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
  const PENDING_RE = /chờ (quản trị viên )?(phê )?duyệt|đang chờ xét duyệt|pending approval|will be reviewed|được xem xét/i;
  const DISCARD = ['Bỏ', 'Discard', 'Bỏ bài viết', 'Delete'];

  async function closeComposer() {
    const dlg = composerDialog();
    if (!dlg) return false;
    const close = qa('[aria-label]', dlg).find((e) => visible(e) && isClose(e));
    if (close) {
      await clickEl(close);
      await sleep(800);
    }
    const confirm = dialogs().find((d) => d !== composerDialog() && /bỏ|discard|xoá|delete/i.test(rendered(d)));
    if (confirm) {
      const discard = qa('[role="button"], button, [aria-label]', confirm)
        .find((b) => visible(b) && (DISCARD.includes(text(b)) || DISCARD.includes(label(b))));
      if (discard) await clickEl(discard);
    }
    await waitFor(() => !composerDialog(), 5000);
    return !composerDialog();
  }

  function clusters(line) {
    if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
      return Array.from(new Intl.Segmenter('vi', { granularity: 'grapheme' }).segment(line), (s) => s.segment);
    }
    return Array.from(line);
  }

  async function lineBreak() {
    if (!document.execCommand('insertParagraph')) document.execCommand('insertText', false, '\n');
  }

  function clearEditor(editor) {
    editor.focus();
    document.execCommand('selectAll');
    document.execCommand('delete');
  }

  // Types the text as user edits and checks what the editor holds, letters
  // and digits only; {ok, got, want} as their counts.
  async function typeInto(getEditor, value) {
    const textLines = value.replace(/\r\n?/g, '\n').split('\n');
    const want = lettersAndDigits(textLines.join('\n'));
    getEditor().focus();
    for (let i = 0; i < textLines.length; i++) {
      if (i > 0) {
        await lineBreak();
        await sleep(rand(40, 100));
      }
      const parts = clusters(textLines[i]);
      for (let at = 0; at < parts.length;) {
        const n = rand(20, 60);
        document.execCommand('insertText', false, parts.slice(at, at + n).join(''));
        at += n;
        await sleep(rand(40, 120));
      }
    }
    await sleep(400);
    let got = lettersAndDigits(rendered(getEditor()));
    if (got !== want) {
      clearEditor(getEditor());
      await sleep(150);
      if (lettersAndDigits(rendered(getEditor()))) {
        const editor = getEditor();
        const range = document.createRange();
        range.selectNodeContents(editor);
        const sel = window.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
        document.execCommand('delete');
        await sleep(150);
      }
      getEditor().focus();
      for (let i = 0; i < textLines.length; i++) {
        if (i > 0) await lineBreak();
        if (textLines[i]) document.execCommand('insertText', false, textLines[i]);
        await sleep(60);
      }
      got = lettersAndDigits(rendered(getEditor()));
    }
    return { ok: got === want, got: got.length, want: want.length };
  }

  function previews(dlg) {
    if (!dlg) return 0;
    const imgs = qa('img', dlg).filter((i) => /^(blob:|data:)/.test(i.getAttribute('src') || ''));
    const vids = qa('video', dlg).filter((v) => (v.getAttribute('src') || '').startsWith('blob:'));
    return imgs.length + vids.length;
  }

  function fileOf(img) {
    const bin = atob(String(img.b64 || ''));
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new File([bytes], img.name ? String(img.name) : 'photo.png', { type: img.mime ? String(img.mime) : 'image/png' });
  }

  async function attachImages(getDialog, images) {
    const findInput = () => q('input[type="file"]', getDialog());
    let input = findInput();
    if (!input) {
      const photo = byLabel(['Ảnh/video', 'Photo/video', 'Ảnh/Video'], getDialog());
      if (photo) {
        await clickEl(photo);
        input = await waitFor(findInput, 8000);
      }
    }
    if (!input) throw new Error('không thấy ô chọn ảnh trong hộp soạn bài');
    const dt = new DataTransfer();
    for (const img of images) dt.items.add(fileOf(img));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    const enough = await waitFor(() => previews(getDialog()) >= images.length, 30000, 500);
    if (!enough) {
      throw new Error('Facebook chưa hiện đủ ảnh xem trước sau 30s (' + previews(getDialog()) + '/' + images.length + ')');
    }
    await sleep(800);
    return previews(getDialog());
  }

  const postButton = (dlg) => qa('[aria-label]', dlg).find((e) => visible(e) && ['Đăng', 'Post'].includes(label(e))) || null;
  const noTrailingSlash = (s) => String(s || '').replace(/\/+$/, '');
  const noQuery = (s) => String(s || '').split('?')[0];

  function snippet() {
    const from = dialogs()[0] || mainRegion() || document.body;
    return cut(rendered(from).replace(/\s+/g, ' ').trim(), 240);
  }

  async function postSteps(p, ctx) {
    const v = variant();
    if (v !== 'comet') throw new Error('Facebook đang trả giao diện ' + v + ', bridge chỉ làm được trên bản máy tính (Comet)');
    const value = p.text === null || p.text === undefined ? '' : String(p.text);
    const images = Array.isArray(p.images) ? p.images : [];
    if (!value.trim() && !images.length) throw new Error('bài trống');

    ctx.step = 'tìm ô soạn bài trên trang nhóm';
    const main = (await waitFor(mainRegion, 15000)) || document.body;
    const trigger = await waitFor(() => composerTrigger(main), 15000);
    if (!trigger) {
      const st = groupState();
      if (st.unavailable) throw new Error('SKIP: nhóm không tồn tại hoặc không xem được');
      if (st.pending) throw new Error('SKIP: đã gửi yêu cầu tham gia, chờ quản trị viên duyệt');
      if (!st.joined) throw new Error('SKIP: chưa tham gia nhóm' + (st.privacy === 'private' ? ' riêng tư' : ''));
      throw new Error('SKIP: nhóm không cho bạn đăng bài (không có ô soạn bài)');
    }

    ctx.step = 'mở hộp soạn bài';
    await clickEl(trigger);
    let dlg = await waitFor(composerDialog, 12000);
    if (!dlg) throw new Error(dialogs().length ? 'hộp soạn bài mở nhưng không có ô gõ chữ' : 'hộp soạn bài không mở');
    const getDialog = () => composerDialog() || dlg;

    const profileName = p.profileName === null || p.profileName === undefined ? '' : String(p.profileName);
    if (profileName) {
      const head = cut(text(dlg), 300);
      if (!head.includes(profileName)) {
        await closeComposer();
        throw new Error('hộp soạn bài không đăng dưới tên "' + profileName + '" (đầu hộp: "' + cut(head, 120)
          + '"); chuyển hồ sơ trong tab Facebook rồi thử lại');
      }
    }

    await sleep(rand(400, 800));
    const editor = () => q(EDITOR, getDialog());
    let typedChars = lettersAndDigits(rendered(editor())).length;
    if (value.trim()) {
      ctx.step = 'gõ nội dung';
      const typed = await typeInto(editor, value);
      if (!typed.ok) {
        await closeComposer();
        throw new Error('nội dung điền vào ô soạn bị thiếu (' + typed.got + '/' + typed.want + ' ký tự), đã đóng hộp soạn, không đăng');
      }
      typedChars = typed.got;
    }

    let attached = 0;
    if (images.length) {
      ctx.step = 'đính kèm ' + images.length + ' ảnh';
      attached = await attachImages(getDialog, images);
    }

    ctx.step = 'chờ nút Đăng sáng';
    const ready = await waitFor(() => {
      const b = postButton(getDialog());
      return b && b.getAttribute('aria-disabled') !== 'true' ? b : null;
    }, 20000);
    if (!ready) {
      const exists = !!postButton(getDialog());
      await closeComposer();
      throw new Error(exists ? 'nút Đăng vẫn bị mờ sau 20s' : 'không thấy nút Đăng trong hộp soạn bài');
    }

    if (p.dryRun) {
      ctx.step = 'đóng hộp soạn (thử khô)';
      const closed = await closeComposer();
      return { dryRun: true, typedChars, attached, closed };
    }

    ctx.step = 'bấm Đăng, chờ hộp soạn đóng';
    await sleep(rand(500, 1200));
    await clickEl(ready);
    if (!(await waitFor(() => !composerDialog(), 120000, 500))) {
      throw new Error('hộp soạn bài không đóng sau khi bấm Đăng (2 phút)');
    }

    ctx.step = 'tìm bài vừa đăng';
    await sleep(2500);
    const pending = PENDING_RE.test(bodyText(6000));
    const profileUrl = p.profileUrl === null || p.profileUrl === undefined ? '' : String(p.profileUrl);
    const own = noTrailingSlash(profileUrl || ownProfile().url);
    let postUrl = null;
    for (const art of qa('[role="article"]', mainRegion() || document.body).slice(0, 5)) {
      const links = qa('a[href]', art);
      if (!links.some((a) => noTrailingSlash(noQuery(a.href)) === own)) continue;
      const post = links.find((a) => a.href.includes('/posts/') || a.href.includes('/permalink/'));
      if (!post) continue;
      postUrl = noQuery(post.href);
      break;
    }
    return { posted: true, pending, postUrl, typedChars, attached };
  }

  async function createPost(p) {
    const ctx = { step: 'chuẩn bị' };
    try {
      return await postSteps(p, ctx);
    } catch (err) {
      const msg = errorText(err);
      if (msg.startsWith('SKIP:')) throw new Error(msg);
      throw new Error(msg + '\n• bước: ' + ctx.step + '\n• trang: ' + location.href + '\n• Facebook hiện: "' + snippet() + '"');
    }
  }
