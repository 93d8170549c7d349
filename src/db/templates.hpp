/*
 * Declares the storage calls for message templates, keyword-driven automatic answers and
 * per-conversation settings, and holds the starting texts for the first two. Lookups and lists
 * take an open connection and an account id, while the two record saves take a whole record that
 * carries its own account. Results come back inside Result, so a database failure reaches the
 * caller as a value next to the normal answer. The two constant arrays have the element types the
 * seed functions accept as spans, so a caller can also hand those functions another list.
 */
#pragma once
// Queries of templates, auto-reply rules, the auto-reply log, conversation
// notes and per-conversation auto-reply overrides; the built-in templates
// and rules every Zalo account receives once.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/rows.hpp"

namespace db {

// SQLite returns columns by position, so code that reads a row by index depends on this order: id
// is 0 and account_id, at the very end, is 7. Moving or inserting a name shifts every later index,
// and a statement that reuses the list for an insert has to bind eight values in the same order.
inline constexpr std::string_view TEMPLATE_COLUMNS =
    "id, name, text, images, split_images, created_at, updated_at, account_id";
// Here account_id is at index 1, not at the end as in the template list, so indexes cannot be
// carried over from one reader to the other. The ten columns run from id at 0 to updated_at at 9.
inline constexpr std::string_view AUTO_REPLY_COLUMNS =
    "id, account_id, keywords, match_mode, scope, reply, cooldown_secs, enabled, created_at, updated_at";

// Holds views, not copies: the text behind them has to outlive the use of the entry. String
// literals do so for the whole run, but a list built at run time must keep its strings alive until
// seeding returns.
struct DefaultTemplate {
  // The two-digit number is part of the name. Thanks to the leading zero, a plain text sort puts
  // "10" after "09" and not between "01" and "02".
  std::string_view name;
  std::string_view text;
};

// Entries are filled by position, and four of the five fields are views, so two swapped strings
// still compile. The order also differs from AUTO_REPLY_COLUMNS, where reply comes before
// cooldown_secs. Id, account, enabled flag and times are absent here and have to come from the
// seeding.
struct DefaultAutoReply {
  // One string holds the whole list, separated by a comma and a space. A keyword may itself
  // contain spaces, as "bao nhiêu tiền" does, so only the comma can serve as the separator.
  std::string_view keywords;
  std::string_view match_mode;
  std::string_view scope;
  std::int64_t cooldown_secs;
  std::string_view reply;
};

// In these texts a brace group with bars lists alternative wordings, and one without a bar, such
// as {name} or {date}, marks a value to fill in. The slash in {anh/chị|mình} belongs to the first
// wording. Entry 02 has five groups of two, giving 2 x 2 x 2 x 2 x 2 = 32 wordings. The array size
// is written out: an eleventh entry fails to compile until it is raised, but removing one without
// lowering it leaves an entry with empty name and text.
inline constexpr std::array<DefaultTemplate, 10> DEFAULT_TEMPLATES{{
    {"01 Chào hỏi làm quen",
     "{Chào|Xin chào|Hi} {name}, em là nhân viên tư vấn của shop. Rất vui được kết nối với {anh/chị|mình}. Khi cần hỗ trợ gì {anh/chị|mình} cứ nhắn em nhé!"},
    {"02 Khuyến mãi",
     "{Chào|Hi} {name}! Hôm nay {weekday} ({date}) shop {đang có|vừa mở} chương trình {giảm giá|ưu đãi} đặc biệt, {giảm tới|ưu đãi đến} 30% cho nhiều sản phẩm. {Anh/chị|Mình} ghé xem trước khi hết hàng nhé!"},
    {"03 Hàng mới về",
     "{Chào|Hi} {name}, shop {vừa về|mới nhập} lô hàng mới, mẫu mã {đẹp|xịn} lắm ạ. Em gửi {anh/chị|mình} xem {vài mẫu|một số mẫu} nhé, thích mẫu nào {anh/chị|mình} nhắn em giữ hàng."},
    {"04 Cảm ơn sau mua hàng",
     "Shop {cảm ơn|xin cảm ơn} {name} đã {ủng hộ|mua hàng} ạ. Nếu có bất kỳ vấn đề gì về sản phẩm, {anh/chị|mình} nhắn em ngay để được hỗ trợ. Chúc {anh/chị|mình} {một ngày vui|nhiều niềm vui}!"},
    {"05 Nhắc đơn hàng / thanh toán",
     "{Chào|Hi} {name}, em nhắc nhẹ đơn hàng của {anh/chị|mình} {vẫn đang chờ xác nhận|chưa được thanh toán} ạ. {Anh/chị|Mình} xác nhận giúp em để shop {giao sớm|xử lý sớm} nhé. Cảm ơn {anh/chị|mình}!"},
    {"06 Chăm sóc lại khách cũ",
     "{Chào|Hi} {name}, lâu rồi không thấy {anh/chị|mình} ghé shop. {Dạo này|Thời gian này} shop có nhiều {mẫu mới|ưu đãi mới}, {anh/chị|mình} có nhu cầu gì cứ nhắn em tư vấn nhé!"},
    {"07 Chúc mừng sinh nhật",
     "{Chúc mừng sinh nhật|Happy birthday} {name}! 🎂 Shop chúc {anh/chị|mình} {tuổi mới|một tuổi mới} thật nhiều {sức khoẻ|niềm vui} và thành công. Shop tặng {anh/chị|mình} mã ưu đãi sinh nhật, {anh/chị|mình} ghé dùng nhé!"},
    {"08 Chúc mừng ngày lễ",
     "{Chào|Hi} {name}, nhân dịp {ngày lễ|dịp đặc biệt} này, shop {chúc|kính chúc} {anh/chị|mình} và gia đình {nhiều sức khoẻ|an khang} và {hạnh phúc|thịnh vượng}. Cảm ơn {anh/chị|mình} đã luôn đồng hành cùng shop!"},
    {"09 Mời tham gia sự kiện",
     "{Chào|Hi} {name}, shop trân trọng mời {anh/chị|mình} tham dự {sự kiện|buổi ra mắt} sắp tới của shop. {Anh/chị|Mình} quan tâm thì nhắn em để giữ chỗ nhé, số lượng {có hạn|giới hạn} ạ!"},
    {"10 Thông báo nhóm",
     "{Chào|Xin chào} cả nhà {name} 👋 Hôm nay {weekday} {date}, admin {gửi|cập nhật} thông tin mới tới mọi người: … Ai có thắc mắc {cứ|xin} nhắn trong nhóm nhé. Cảm ơn mọi người!"},
}};

// The greeting rule uses "starts" and the other eight use "contains"; all nine have the scope
// "friend". Cooldowns are 1800 seconds (30 minutes) or 3600 (one hour). Square brackets, as in
// [điền địa chỉ], are plain text for the shop to replace, unlike the brace groups. As with the
// templates, the size of 9 has to follow the number of entries.
inline constexpr std::array<DefaultAutoReply, 9> DEFAULT_AUTO_REPLIES{{
    {"chào, xin chào, hello, hi, alo", "starts", "friend", 1800,
     "{Chào|Xin chào} {name}! Em là trợ lý của shop, {anh/chị|mình} cần hỗ trợ gì cứ nhắn, em sẽ trả lời {sớm nhất|ngay khi có thể} ạ."},
    {"giá, bao nhiêu tiền, nhiêu tiền, báo giá, bảng giá", "contains", "friend", 1800,
     "Dạ {anh/chị|mình} cho em xin tên sản phẩm hoặc gửi ảnh mẫu, em {báo giá|gửi bảng giá} ngay ạ. Hiện shop đang có ưu đãi cho đơn đầu tiên."},
    {"ship, phí ship, giao hàng, vận chuyển, bao lâu nhận", "contains", "friend", 1800,
     "Dạ shop giao toàn quốc, nội thành nhận trong ngày, tỉnh xa 2–3 ngày. Phí ship {tính theo|theo} khu vực, đơn từ 500k được miễn phí. {Anh/chị|Mình} cho em xin địa chỉ để em báo phí chính xác nhé!"},
    {"địa chỉ, ở đâu, cửa hàng ở, shop ở, chỗ nào", "contains", "friend", 3600,
     "Dạ địa chỉ shop: [điền địa chỉ]. Mở cửa 8h–21h hằng ngày. {Anh/chị|Mình} ghé trực tiếp hoặc đặt online đều được ạ."},
    {"giờ mở cửa, mấy giờ, giờ làm việc, còn mở không", "contains", "friend", 3600,
     "Dạ shop làm việc 8h–21h tất cả các ngày trong tuần. Ngoài giờ {anh/chị|mình} cứ để lại tin nhắn, sáng hôm sau em trả lời ngay ạ."},
    {"chuyển khoản, thanh toán, số tài khoản, stk, ck", "contains", "friend", 3600,
     "Dạ shop nhận {chuyển khoản|CK} hoặc thanh toán khi nhận hàng (COD). Số tài khoản: [điền STK] – [tên ngân hàng]. Nội dung chuyển: tên + số điện thoại ạ."},
    {"đặt hàng, order, chốt đơn, lấy cho mình, mua", "contains", "friend", 1800,
     "Dạ em chốt đơn cho {anh/chị|mình} nhé! {Anh/chị|Mình} gửi giúp em: tên người nhận, số điện thoại, địa chỉ và sản phẩm cần lấy ạ."},
    {"bảo hành, đổi trả, bị lỗi, hỏng, không dùng được", "contains", "friend", 3600,
     "Dạ shop {hỗ trợ|nhận} đổi trả trong 7 ngày và bảo hành theo chính sách từng sản phẩm. {Anh/chị|Mình} gửi em ảnh/video tình trạng sản phẩm để em xử lý ngay ạ."},
    {"cảm ơn, cám ơn, thanks, thank you", "contains", "friend", 3600,
     "Dạ không có gì ạ, {cảm ơn|shop cảm ơn} {name} đã tin tưởng. Có gì cần {anh/chị|mình} cứ nhắn em nhé!"},
}};

// ---- templates
Result<records::Template> template_from_row(const Stmt& row);
// The answer has two layers: the Result tells whether the query worked, the optional whether a
// template was found. Check both before using the value.
Result<std::optional<records::Template>> get_template(Connection& c, std::string_view account_id,
                                                      std::string_view id);
Result<std::vector<records::Template>> list_templates(Connection& c, std::string_view account_id);
// Inserts, or updates every field but created_at and account_id.
Result<void> save_template(Connection& c, const records::Template& t);
// Seeds the defaults once per account ("templates_seeded:{id}"); returns
// the templates inserted.
Result<std::int64_t> seed_default_templates(Connection& c, std::string_view account_id,
                                            std::span<const DefaultTemplate> defaults);

// ---- auto-reply rules
Result<records::AutoReply> auto_reply_from_row(const Stmt& row);
// As with get_template, a rule that is not found differs from a failed query, and the account id
// is needed beside the rule id.
Result<std::optional<records::AutoReply>> get_auto_reply(Connection& c, std::string_view account_id,
                                                         std::string_view id);
Result<std::vector<records::AutoReply>> list_auto_replies(Connection& c, std::string_view account_id);
// Inserts, or updates every field but account_id and created_at.
Result<void> save_auto_reply(Connection& c, const records::AutoReply& r);
// Seeds the defaults once per account ("auto_replies_seeded:{id}"); returns
// the rules inserted.
Result<std::int64_t> seed_default_auto_replies(Connection& c, std::string_view account_id,
                                               std::span<const DefaultAutoReply> defaults);

// ---- auto-reply log
Result<std::vector<records::AutoReplyLog>> list_auto_reply_log(Connection& c, std::string_view account_id,
                                                               std::int64_t limit);

// ---- conversation notes
Result<std::optional<std::string>> get_thread_note(Connection& c, std::string_view account_id,
                                                   std::string_view target_id);
// A blank text deletes the note; any other is stored as given.
Result<void> save_thread_note(Connection& c, std::string_view account_id, std::string_view target_id,
                              std::string_view text);

// ---- per-conversation auto-reply overrides
Result<records::ThreadAutoreply> thread_autoreply_from_row(const Stmt& row);
// A conversation is named by account and target together. An empty optional is a normal answer and
// must not be handled as a failed read.
Result<std::optional<records::ThreadAutoreply>> get_thread_autoreply(Connection& c,
                                                                     std::string_view account_id,
                                                                     std::string_view target_id);
Result<std::vector<records::ThreadAutoreply>> list_thread_autoreply(Connection& c,
                                                                    std::string_view account_id);

} // namespace db
