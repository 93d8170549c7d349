/*
 * Turns parsed JSON into typed records through one named function per record. Each passes its
 * value straight to read_record, which walks the record's own fields() list, or to read_list,
 * which does so for each array element. A failure comes back as the reader's error in the Result,
 * with no record beside it.
 */
#include "records/payloads.hpp"

namespace records {

using runtime::json;

// ---- conversation export and group members

runtime::Result<ExportImage> read_export_image(const json& v) {
  return read_record<ExportImage>(v);
}

runtime::Result<ExportMessage> read_export_message(const json& v) {
  return read_record<ExportMessage>(v);
}

runtime::Result<BridgeExport> read_bridge_export(const json& v) {
  // Messages are read through ExportMessage's list and their pictures through ExportImage's, so
  // one bad picture makes the whole export an error.
  return read_record<BridgeExport>(v);
}

runtime::Result<GroupMember> read_group_member(const json& v) {
  return read_record<GroupMember>(v);
}

runtime::Result<BridgeMembers> read_bridge_members(const json& v) {
  return read_record<BridgeMembers>(v);
}

// ---- contacts, conversations, inbox, Facebook groups, send targets

runtime::Result<RawContact> read_raw_contact(const json& v) {
  return read_record<RawContact>(v);
}

runtime::Result<RawThread> read_raw_thread(const json& v) {
  return read_record<RawThread>(v);
}

runtime::Result<InboxItem> read_inbox_item(const json& v) {
  return read_record<InboxItem>(v);
}

runtime::Result<PageGroup> read_page_group(const json& v) {
  return read_record<PageGroup>(v);
}

runtime::Result<FoundGroup> read_found_group(const json& v) {
  return read_record<FoundGroup>(v);
}

runtime::Result<NewJobTarget> read_new_job_target(const json& v) {
  return read_record<NewJobTarget>(v);
}

runtime::Result<std::vector<RawContact>> read_raw_contacts(const json& v) {
  // A single contact without a name fails the call, and the good ones before it are lost too.
  return read_list<RawContact>(v);
}
runtime::Result<std::vector<RawThread>> read_raw_threads(const json& v) {
  return read_list<RawThread>(v);
}
runtime::Result<std::vector<InboxItem>> read_inbox_items(const json& v) {
  return read_list<InboxItem>(v);
}
runtime::Result<std::vector<PageGroup>> read_page_groups(const json& v) {
  return read_list<PageGroup>(v);
}
runtime::Result<std::vector<FoundGroup>> read_found_groups(const json& v) {
  return read_list<FoundGroup>(v);
}
runtime::Result<std::vector<NewJobTarget>> read_new_job_targets(const json& v) {
  return read_list<NewJobTarget>(v);
}

} // namespace records
