// Where each account's page view lies over the UI. Calls to the core go out
// strictly one after another, so a quick tab switch can never leave a page
// view shown after its hide.
//
// The page views are native views drawn above the UI, whatever its z-index:
// they are placed over boxes of the content, which ends above the strip
// where the toast lies.
import type { Box } from '../api/types';

export type SendViewport = (accountId: string, box: Box | null) => Promise<unknown>;

export class Placement {
  private boxes = new Map<string, Box>();
  private dialogOpen = false;
  private tail: Promise<unknown> = Promise.resolve();

  constructor(private send: SendViewport) {}

  private enqueue(accountId: string, box: Box | null): Promise<void> {
    const run = this.tail.then(
      () => this.send(accountId, box),
      () => this.send(accountId, box),
    );
    this.tail = run.catch(() => {});
    return run.then(() => {});
  }

  /** What is sent for a recorded box: nothing while a dialog is open. */
  private shown(box: Box | null): Box | null {
    return this.dialogOpen ? null : box;
  }

  private placeAll(): void {
    for (const [id, box] of this.boxes) this.enqueue(id, this.shown(box)).catch(() => {});
  }

  /** Records the box (or forgets the account) and queues the call; while a
   *  dialog is open the view is placed hidden. The promise fails with the
   *  call's error. */
  place(accountId: string, box: Box | null): Promise<void> {
    if (box) this.boxes.set(accountId, box);
    else this.boxes.delete(accountId);
    return this.enqueue(accountId, this.shown(box));
  }

  /** Hides every placed view while a dialog is open, restores them after. */
  setDialogOpen(open: boolean): void {
    if (open === this.dialogOpen) return;
    this.dialogOpen = open;
    this.placeAll();
  }

  /** Resolves once every queued call has answered. */
  settled(): Promise<unknown> {
    return this.tail;
  }
}
