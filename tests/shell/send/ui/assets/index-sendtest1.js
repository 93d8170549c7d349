// Test UI for the desktop send tests: writes the core's events to the web
// console (the program prints it with QUORVANE_WEB_CONSOLE=1) and places the
// first account's view so that a screenshot shows its page.
const q = window.__QUORVANE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

for (const name of ['jobs-changed', 'accounts-changed', 'window-busy']) {
  q.listen(name, (payload) => console.log(`quorvane-ui: event ${name} ${JSON.stringify(payload)}`));
}

async function place() {
  for (;;) {
    try {
      const accounts = await q.invoke('list_accounts', {});
      if (accounts.length) {
        await q.invoke('set_zalo_viewport', { accountId: accounts[0].id, x: 20, y: 20, w: 1100, h: 760, visible: true });
        console.log(`quorvane-ui: placed ${accounts[0].id}`);
        return;
      }
    } catch (e) {
      console.log(`quorvane-ui: place failed: ${e}`);
    }
    await sleep(500);
  }
}
place();
