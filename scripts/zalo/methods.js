  // --------------------------------------------- 8. methods and window.__za

  // Page methods, called through __handle. Later parts of the bridge (export,
  // group members, friend requests, conversation bar) add their entries here.
  const methods = {
    ping: async () => 'pong',
    status: async () => status(),
    contacts: (p) => contacts(p),
    threads: () => threads(),
    inbox: () => inbox(),
    sendMessage: (p) => sendMessage(p),
    exportConversation: (p) => exportConversation(p),
    groupMembers: (p) => groupMembers(p),
    friendIds: async () => (await storedGroupIds(null)).friendIds,
    cancelTask: async (p) => { longTask.cancelled = true; longTask.runId = runIdOf(p); return true; },
    fetchBlob: (p) => fetchBlob(p),
    fillComposer: (p) => fillComposer(p),
    toast: async (p) => showToast(p),
    addFriend: (p) => addFriend(p),
    recallFriendRequest: (p) => recallFriendRequest(p),
    addFriendByPhone: (p) => addFriendByPhone(p),
    recallFriendRequestByPhone: (p) => recallFriendRequestByPhone(p),
    recallAllPending: (p) => recallAllPending(p),
  };

  if (DEBUG) {
    Object.assign(methods, {
      discover: () => discover(),
      dump: (p) => dump(p),
      wsLog: async () => wsRing.slice(),
      netLog: async () => netRing.slice(),
      eval: async (p) => safe((0, eval)(p.code)),
    });
  }

  if (DEBUG) installRecorders();
