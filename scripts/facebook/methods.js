  // --------------------------------------------- 8. methods and window.__za

  const methods = {
    status: async () => status(),
    pageInfo: async (p) => pageInfo(p),
    html: async (p) => html(p),
    navigate: async (p) => navigate(p),
    listProfiles: () => listProfiles(),
    switchProfile: (p) => switchProfile(p),
    toast: async (p) => toast(p),
    click: (p) => click(p),
    type: (p) => type(p),
    editables: async () => editables(),
    ping: async () => 'pong',
    cancelTask: async () => true,
    myGroups: () => myGroups(),
    searchGroups: (p) => searchGroups(p),
    groupState: async () => groupState(),
    joinGroup: () => joinGroup(),
    leaveGroup: (p) => leaveGroup(p),
    createPost: (p) => createPost(p),
    closeComposer: () => closeComposer(),
  };
