// Per-member sending: picked groups replaced by their members, each reached
// through the first picked group that lists them.
import { isArray } from '../../lib/same';
import type { Contact, NewJobTarget } from '../../api/types';

export interface GroupMember {
  uid: string | null;
  name: string;
}

export interface SplitHooks {
  listMembers(group: Contact): Promise<GroupMember[]>;
  /** Called before a group is read, with the status line to show. */
  reading(group: Contact, line: string): void;
  /** A group that gave no new member. */
  empty(group: Contact, text: string): void;
}

/** The targets without the groups, followed by the new members of each
 *  group in order. A failed listing rejects with its error. */
export async function expandGroups(targets: NewJobTarget[], groups: Contact[], hooks: SplitHooks): Promise<NewJobTarget[]> {
  const groupIds = new Set(groups.map((g) => g.id));
  const out = targets.filter((t) => !groupIds.has(t.id));
  const seen = new Set(out.map((t) => t.id));
  for (const g of groups) {
    hooks.reading(g, `Đang đọc thành viên "${g.name}"`);
    const members = await hooks.listMembers(g);
    let added = 0;
    for (const m of isArray(members) ? members : []) {
      if (!m?.uid || seen.has(m.uid)) continue;
      seen.add(m.uid);
      out.push({ id: m.uid, name: m.name, viaGroupId: g.id, viaGroupName: g.name });
      added++;
    }
    if (!added) hooks.empty(g, `Nhóm "${g.name}": không đọc được thành viên nào (cộng đồng ẩn danh sách?)`);
  }
  return out;
}
