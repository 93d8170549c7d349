// Support links of the sidebar. The shell opens an address only within the
// open-URL scope of the permission data (the maker's site over HTTPS, Zalo
// group invitations under /g/, Facebook's desktop site over HTTPS).
export const SUPPORT_LINKS = [
  { icon: '🌐', label: 'Trang chủ', url: 'https://ostrelik.com/', title: 'https://ostrelik.com/' },
  { icon: '💬', label: 'Nhóm Zalo', url: 'https://zalo.me/g/quorvane', title: 'Nhóm Zalo hỗ trợ' },
  { icon: '📘', label: 'Fanpage', url: 'https://www.facebook.com/quorvane', title: 'Fanpage Facebook' },
  { icon: '👥', label: 'Nhóm Facebook', url: 'https://www.facebook.com/groups/quorvane', title: 'Nhóm Facebook hỗ trợ' },
];
