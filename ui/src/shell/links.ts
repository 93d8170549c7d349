// Support links of the sidebar; the core lets open_url reach only these sites.
export const SUPPORT_LINKS = [
  { icon: '🌐', label: 'Trang chủ', url: 'https://quorvane.app/', title: 'https://quorvane.app/' },
  { icon: '💬', label: 'Nhóm Zalo', url: 'https://zalo.me/g/quorvane', title: 'Nhóm Zalo hỗ trợ' },
  { icon: '📘', label: 'Fanpage', url: 'https://www.facebook.com/quorvane', title: 'Fanpage Facebook' },
  { icon: '👥', label: 'Nhóm Facebook', url: 'https://www.facebook.com/groups/quorvane', title: 'Nhóm Facebook hỗ trợ' },
];
