// The auto-reply tab's rules: labels, the rule form and what it saves, the
// rule line and the summary of today's replies.
import type { AutoReply, AutoReplyInput, AutoReplyLog } from '../../api/types';
import { MAX_WHOLE, rangeRefusal } from '../../lib/numbers';
import { startOfToday } from '../../lib/time';

export const MATCH_MODES: [string, string][] = [
  ['contains', 'Chứa từ khoá'],
  ['starts', 'Bắt đầu bằng'],
  ['exact', 'Đúng nguyên câu'],
];

export const SCOPES: [string, string][] = [
  ['all', 'Bạn bè và nhóm'],
  ['friend', 'Chỉ bạn bè'],
  ['group', 'Chỉ nhóm'],
];

const labelOf = (list: [string, string][], key: string) => list.find(([k]) => k === key)?.[1] ?? key;

const SEPARATORS = /[\n,;]/;

/** Keyword pieces: split on new lines, commas and semicolons, trimmed, empty
 *  pieces dropped. */
export function keywordPieces(keywords: string): string[] {
  return keywords
    .split(SEPARATORS)
    .map((k) => k.trim())
    .filter((k) => k !== '');
}

/** The first piece as the delete dialog names it. */
export function firstKeyword(keywords: string): string {
  return keywords.split(SEPARATORS)[0].trim();
}

/** Whole minutes of a pause kept in seconds. */
export function pauseMinutes(cooldownSecs: number): number {
  return Math.round((Number(cooldownSecs) || 0) / 60);
}

/** The typed pause in minutes, raised to 0 when below (or not a number). */
export function pauseValue(typed: string | number): number {
  const n = Number(typed);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export const PAUSE_LABEL = 'Không trả lời lại cùng một người trong (phút, 0 = lần nào cũng trả lời)';

/** Seconds saved for a typed pause: minutes × 60, rounded, at least 0. */
export function cooldownOf(typed: string | number): number {
  return Math.max(0, Math.round(pauseValue(typed) * 60));
}

/** Small muted part of a rule line, after the keywords. */
export function ruleMeta(r: AutoReply): string {
  let s = ` · ${labelOf(MATCH_MODES, r.matchMode)} · ${labelOf(SCOPES, r.scope)}`;
  if (r.cooldownSecs > 0) s += ` · nghỉ ${pauseMinutes(r.cooldownSecs)} phút/người`;
  if (!r.enabled) s += ' · đang tắt';
  return s;
}

export interface RuleForm {
  keywords: string;
  matchMode: string;
  scope: string;
  reply: string;
  /** minutes, as typed */
  pause: string | number;
}

export const NEW_RULE: RuleForm = { keywords: '', matchMode: 'contains', scope: 'all', reply: '', pause: 30 };

export function formOf(r: AutoReply): RuleForm {
  return { keywords: r.keywords, matchMode: r.matchMode, scope: r.scope, reply: r.reply, pause: pauseMinutes(r.cooldownSecs) };
}

/** Which rule the form edits: a new one, or a rule id. */
export type Editing = 'new' | string;

/** What "Lưu luật" sends, or the validation text shown instead. The keywords
 *  and the reply go as typed; an edited rule keeps its enabled flag (true
 *  when it is no longer listed). */
export function saveInput(
  accountId: string,
  editing: Editing,
  form: RuleForm,
  rules: AutoReply[],
): { input: AutoReplyInput } | { refusal: string } {
  if (!form.keywords.trim()) return { refusal: 'Nhập ít nhất một từ khoá' };
  if (!form.reply.trim()) return { refusal: 'Nhập nội dung trả lời' };
  const pause = rangeRefusal(PAUSE_LABEL, pauseValue(form.pause), 0, Math.floor(MAX_WHOLE / 60));
  if (pause) return { refusal: pause };
  const isNew = editing === 'new';
  return {
    input: {
      accountId,
      id: isNew ? null : editing,
      keywords: form.keywords,
      matchMode: form.matchMode,
      scope: form.scope,
      reply: form.reply,
      cooldownSecs: cooldownOf(form.pause),
      enabled: isNew ? true : (rules.find((r) => r.id === editing)?.enabled ?? true),
    },
  };
}

/** A blank the sample rules leave for the shop to fill ("[điền địa chỉ]",
 *  "[điền STK]", "[tên ngân hàng]"), read in composed form: a blank typed
 *  with decomposed letters is one too. */
const BLANK = /\[\s*(?:điền|tên ngân hàng)[^\]]*\]/giu;
const blanks = (r: AutoReply) => r.reply.normalize('NFC').match(BLANK);

/** The question asked before auto-reply is turned on while enabled rules
 *  still hold blanks, naming each rule and its blanks; null when none do. */
export function blankRulesText(rules: AutoReply[]): string | null {
  const lines = rules.filter((r) => r.enabled && blanks(r)).map((r) => `• "${firstKeyword(r.keywords)}": ${blanks(r)!.join(', ')}`);
  return lines.length
    ? `Luật đang bật còn chỗ trống chưa điền, khách sẽ nhận đúng nguyên văn:\n${lines.join('\n')}\nVẫn bật trả lời tự động?`
    : null;
}

/** The rule with only its enabled flag flipped. */
export function toggledInput(r: AutoReply): AutoReplyInput {
  return {
    accountId: r.accountId,
    id: r.id,
    keywords: r.keywords,
    matchMode: r.matchMode,
    scope: r.scope,
    reply: r.reply,
    cooldownSecs: r.cooldownSecs,
    enabled: !r.enabled,
  };
}

/** Today's replies (from 00:00 at UTC+7): without and with an error. */
export function todayCounts(log: AutoReplyLog[], nowMs: number = Date.now()): { ok: number; failed: number } {
  const start = startOfToday(nowMs);
  let ok = 0;
  let failed = 0;
  for (const e of log) {
    if (e.at < start) continue;
    if (e.error) failed++;
    else ok++;
  }
  return { ok, failed };
}

/** The part of the summary line after today's counts. */
export function rulesSummary(rules: AutoReply[], on: boolean): string {
  const enabled = rules.filter((r) => r.enabled).length;
  return (
    ` · ${enabled}/${rules.length} luật đang bật · ` +
    (on ? 'tool đọc tin chưa đọc mỗi 5 giây khi cửa sổ Zalo đang mở' : 'bật công tắc để bắt đầu trả lời')
  );
}
