#pragma once
// Names of the events the core pushes to the web UI (kebab-case). Payloads:
// "none" below means the event carries null.
#include <array>
#include <string_view>

namespace app::events {

inline constexpr std::string_view kAccountsChanged = "accounts-changed";         // none
inline constexpr std::string_view kSettingsChanged = "settings-changed";         // {accountId} or null
inline constexpr std::string_view kAppSettingsChanged = "app-settings-changed";  // none
inline constexpr std::string_view kJobsChanged = "jobs-changed";                 // none
inline constexpr std::string_view kContactsChanged = "contacts-changed";         // {accountId, friends, groups, auto}
inline constexpr std::string_view kAutoReply = "auto-reply";                     // {accountId, target}
inline constexpr std::string_view kThreadAutoreply = "thread-autoreply";         // {accountId}
inline constexpr std::string_view kZaloExport = "zalo-export";                   // {accountId, targetId, name}
inline constexpr std::string_view kWindowBusy = "window-busy";                   // {accountId, busy, note}
inline constexpr std::string_view kBridgeEvent = "bridge-event";                 // {accountId, kind, payload, t}
inline constexpr std::string_view kFriendsChanged = "friends-changed";           // none
inline constexpr std::string_view kFriendsBulk = "friends-bulk";                 // {accountId, kind, done, total, running, note}
inline constexpr std::string_view kUpdateAvailable = "update-available";         // UpdateInfo
inline constexpr std::string_view kUpdateProgress = "update-progress";           // {downloaded, total}
inline constexpr std::string_view kExportProgress = "export-progress";           // {phase, done, total, note}
inline constexpr std::string_view kFbPostsChanged = "fb-posts-changed";          // {accountId} or {}
inline constexpr std::string_view kFbGroupsChanged = "fb-groups-changed";        // {accountId}
inline constexpr std::string_view kFbEnrichProgress = "fb-enrich-progress";      // {accountId, done, total, name}
inline constexpr std::string_view kFacebookCheckpoint = "facebook-checkpoint";   // {accountId}

inline constexpr std::array<std::string_view, 19> kAll = {
    kAccountsChanged, kSettingsChanged, kAppSettingsChanged, kJobsChanged, kContactsChanged,
    kAutoReply,       kThreadAutoreply, kZaloExport,         kWindowBusy,  kBridgeEvent,
    kFriendsChanged,  kFriendsBulk,     kUpdateAvailable,    kUpdateProgress, kExportProgress,
    kFbPostsChanged,  kFbGroupsChanged, kFbEnrichProgress,   kFacebookCheckpoint,
};

} // namespace app::events
