// Fixture data shared by the sending tests: one friend chat and one group in
// the conversation list, people reachable by search, one hidden chat.
export const GROUP = { id: 'g3000000001', name: 'Nhóm Bán Hàng' };

const filler = Array.from({ length: 24 }, (_, i) => ({ uid: String(4100000000 + i), name: `Thành viên ${i + 1}`, friend: true }));

export const chatConfig = (switches = {}, extra = {}) => ({
  title: 'Zalo - Tôi',
  switches,
  convs: [
    { id: '2000000001', name: 'An Nguyễn' },
    { id: '2000000007', name: 'Bảo' },
    {
      id: GROUP.id, name: GROUP.name, isGroup: true,
      members: [
        { uid: '4000000001', name: 'Bình', friend: true },
        { uid: '4000000003', name: 'Dũng', noMessageButton: true },
        ...filler,
        // Two members named Hà far down the list; only the second is wanted.
        { uid: '4000000008', name: 'Hà', avatar: 'https://ava.test/ha1.jpg?v=1', friend: true },
        { uid: '4000000009', name: 'Hà', avatar: 'https://ava.test/ha2.jpg?v=1', friend: false },
      ],
    },
  ],
  people: [
    { id: '5000000001', name: 'Minh Trần' },
    { id: '5000000002', name: 'Minh Trần' },
    { id: '5000000003', name: 'Lan', idIn: 'none' },
    { id: '5000000004', name: 'Phúc', phone: '0901234567', stranger: true },
    { id: '5000000005', name: 'Quân', idIn: 'conv' },
  ],
  hidden: [{ id: '6000000001', name: 'Bí Mật' }],
  hiddenPin: '1234',
  ...extra,
});
