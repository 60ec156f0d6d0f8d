// Which blocks of a view hold a paragraph editor: those near the screen, brought in one per task
// so that no single task builds many editors, and given up again once far away and not in use.
// The browser checks every observed element on every frame that changes layout (each keystroke),
// so groups of blocks are watched for the wide margin, and only the blocks of groups within it
// are watched one by one (for both margins).

/** Blocks within this margin of the window get an editor. */
const NEAR_MARGIN_PX = 1200;
/** Blocks further than this from the window give theirs up (unless focused). */
const KEEP_MARGIN_PX = 3600;
const RELEASES_PER_TASK = 8;
/** Steps of building and releasing editors go on back to back for this long before a frame is let in. */
const RUN_SHARE_MS = 8;
/** A pause this long between steps means a frame has been drawn meanwhile. */
const RUN_PAUSE_MS = 50;
/** A hold (see `hold`) ends by itself after this long, whatever became of the save. */
export const HOLD_MAX_MS = 3000;
/** Listeners of the groups share the map of block listeners, under a name no block key takes. */
const GROUPS_KEY = "\u0000groups";

type Listener = () => void;

export class EditorBudget {
  private readonly live = new Set<string>();
  /** Wanted blocks and their distance from the window's middle, nearest first when served. */
  private readonly wanted = new Map<string, number>();
  private readonly kept = new Set<string>();
  private readonly elements = new Map<string, HTMLElement>();
  private readonly keyOf = new WeakMap<Element, string>();
  /** Observed blocks the observers have not placed yet. */
  private readonly unseen = new Set<string>();
  private readonly listeners = new Map<string, Set<Listener>>();
  /** Each observed block's group, and each group's blocks, element and place. */
  private readonly groupOf = new Map<string, string>();
  private readonly members = new Map<string, Set<string>>();
  private readonly groupEls = new Map<string, HTMLElement>();
  private readonly groupKeyOf = new WeakMap<Element, string>();
  private readonly keptGroups = new Set<string>();
  /** Groups the group observer has reported on at least once. */
  private readonly placedGroups = new Set<string>();
  private near: IntersectionObserver | null = null;
  private keep: IntersectionObserver | null = null;
  private groups: IntersectionObserver | null = null;
  private timer = 0;
  private holdTimer = 0;
  private frame = 0;
  /** When the present run of steps began (steps with no frame drawn between them), and when its last step did. */
  private runFrom = -Infinity;
  private lastStep = -Infinity;
  /** While set, no further editor is built (see `hold`). */
  held = false;
  /** Counts the changes of which groups are near. */
  groupsVersion = 0;
  /** Without an observer (tests without layout) every block has its editor. */
  readonly everyBlock: boolean;

  constructor() {
    this.everyBlock = typeof IntersectionObserver === "undefined";
  }

  private observers(): [IntersectionObserver, IntersectionObserver, IntersectionObserver] {
    this.near ??= new IntersectionObserver((entries) => this.onNear(entries), { rootMargin: `${NEAR_MARGIN_PX}px 0px` });
    this.keep ??= new IntersectionObserver((entries) => this.onKeep(entries), { rootMargin: `${KEEP_MARGIN_PX}px 0px` });
    // A block within the wide margin lies in a group within it.
    this.groups ??= new IntersectionObserver((entries) => this.onGroups(entries), { rootMargin: `${KEEP_MARGIN_PX}px 0px` });
    return [this.near, this.keep, this.groups];
  }

  isLive(key: string): boolean {
    return this.everyBlock || this.live.has(key);
  }

  /** Within the wider margin of the window (or holding an editor): worth drawing its gutter time. */
  isNear(key: string): boolean {
    return this.everyBlock || this.kept.has(key) || this.live.has(key);
  }

  /** Whether a group of blocks is within the wider margin of the window (its blocks are watched). */
  isGroupNear(group: string): boolean {
    return this.everyBlock || this.keptGroups.has(group);
  }

  /**
   * Whether a block on screen (or one not placed by the observer yet) still waits for its editor:
   * further drawing can wait for those, which the user sees and reaches for first.
   */
  onScreenPending(): boolean {
    if (this.everyBlock) return false;
    if (this.unseen.size > 0) return true;
    const half = (window.innerHeight || 800) / 2;
    for (const [key, d] of this.wanted) if (d <= half && !this.live.has(key)) return true;
    return false;
  }

  /** Gives a block its editor at once (a block that takes the focus, or inherits a place that had one). */
  adopt(key: string): void {
    if (this.everyBlock || this.live.has(key)) return;
    this.live.add(key);
    this.kept.add(key);
    this.notify(key);
  }

  subscribe(key: string, cb: Listener): () => void {
    let set = this.listeners.get(key);
    if (!set) this.listeners.set(key, (set = new Set()));
    set.add(cb);
    return () => {
      set!.delete(cb);
      if (set!.size === 0) this.listeners.delete(key);
    };
  }

  /** Watches a block of `group` (see `observeGroup`) for both margins while its group is within the wide one. */
  observe(key: string, el: HTMLElement, group: string): () => void {
    if (this.everyBlock) return () => {};
    this.elements.set(key, el);
    this.keyOf.set(el, key);
    this.groupOf.set(key, group);
    let set = this.members.get(group);
    if (!set) this.members.set(group, (set = new Set()));
    set.add(key);
    if (this.keptGroups.has(group)) this.watch(key, el);
    else if (!this.placedGroups.has(group)) this.unseen.add(key);
    else this.forget(key);
    // A block drawn again under the same key (its list position moved) keeps its editor: only
    // the element is forgotten here, and a key no block uses any more is released by the next step.
    return () => {
      this.near?.unobserve(el);
      this.keep?.unobserve(el);
      if (this.elements.get(key) === el) {
        this.elements.delete(key);
        this.unseen.delete(key);
        this.members.get(this.groupOf.get(key) ?? "")?.delete(key);
        this.groupOf.delete(key);
      }
    };
  }

  /** Watches the element holding the blocks of `group` for the wide margin. */
  observeGroup(group: string, el: HTMLElement): () => void {
    if (this.everyBlock) return () => {};
    this.groupEls.set(group, el);
    this.groupKeyOf.set(el, group);
    this.observers()[2].observe(el);
    return () => {
      this.groups?.unobserve(el);
      if (this.groupEls.get(group) === el) this.groupEls.delete(group);
    };
  }

  dispose(): void {
    this.near?.disconnect();
    this.keep?.disconnect();
    this.groups?.disconnect();
    this.near = this.keep = this.groups = null;
    window.clearTimeout(this.timer);
    window.clearTimeout(this.holdTimer);
    if (this.frame) cancelAnimationFrame(this.frame);
    this.timer = this.frame = 0;
  }

  /**
   * Holds back (or lets go on) the building of editors, for a commit whose save is under way:
   * blocks that take the focus still get theirs at once (`adopt`), and far ones are still released.
   */
  hold(on: boolean): void {
    window.clearTimeout(this.holdTimer);
    this.holdTimer = on ? window.setTimeout(() => this.hold(false), HOLD_MAX_MS) : 0;
    if (this.held === on) return;
    this.held = on;
    if (!on && !this.everyBlock) this.schedule();
  }

  /** Looks again at the blocks kept only for holding the focus (call when the focus leaves one). */
  recheck(): void {
    if (!this.everyBlock) this.schedule();
  }

  private onNear(entries: IntersectionObserverEntry[]) {
    const mid = (window.innerHeight || 800) / 2;
    for (const e of entries) {
      const key = this.keyOf.get(e.target);
      if (key === undefined) continue;
      this.unseen.delete(key);
      if (e.isIntersecting) {
        const r = e.boundingClientRect;
        this.wanted.set(key, Math.abs((r.top + r.bottom) / 2 - mid));
      } else this.wanted.delete(key);
    }
    this.schedule();
  }

  private onKeep(entries: IntersectionObserverEntry[]) {
    for (const e of entries) {
      const key = this.keyOf.get(e.target);
      if (key === undefined) continue;
      if (e.isIntersecting === this.kept.has(key)) continue;
      if (e.isIntersecting) this.kept.add(key);
      else this.kept.delete(key);
      this.notify(key);
    }
    this.schedule();
  }

  private watch(key: string, el: HTMLElement) {
    const [near, keep] = this.observers();
    this.unseen.add(key);
    near.observe(el);
    keep.observe(el);
  }

  /** A block beyond the wide margin: neither wanted nor kept. */
  private forget(key: string) {
    this.wanted.delete(key);
    this.unseen.delete(key);
    if (this.kept.delete(key)) this.notify(key);
  }

  private onGroups(entries: IntersectionObserverEntry[]) {
    for (const e of entries) {
      const group = this.groupKeyOf.get(e.target);
      if (group === undefined || this.groupEls.get(group) !== e.target) continue;
      const inside = e.isIntersecting;
      const changed = inside !== this.keptGroups.has(group);
      const first = !this.placedGroups.has(group);
      this.placedGroups.add(group);
      if (inside) this.keptGroups.add(group);
      else this.keptGroups.delete(group);
      if (!changed && !first) continue;
      for (const key of this.members.get(group) ?? []) {
        const el = this.elements.get(key);
        if (inside) {
          if (el) this.watch(key, el);
          continue;
        }
        // Beyond the wide margin, so beyond the near one too.
        if (el) {
          this.near?.unobserve(el);
          this.keep?.unobserve(el);
        }
        this.forget(key);
      }
      if (changed) this.notifyGroups();
    }
    this.schedule();
  }

  private schedule() {
    if (this.timer || this.frame) return;
    const now = performance.now();
    // The browser may run task after task before it draws the next frame: steps with no pause
    // between them are taken for one run, and once a run has had its share of the time, the next
    // step waits for a frame (scrolling on quickly wants many editors at once).
    if (now - this.lastStep > RUN_PAUSE_MS) this.runFrom = now;
    if (now - this.runFrom < RUN_SHARE_MS || typeof requestAnimationFrame === "undefined") {
      this.timer = window.setTimeout(() => this.step(), 0);
      return;
    }
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.runFrom = performance.now();
      this.timer = window.setTimeout(() => this.step(), 0);
    });
  }

  /** One task's share: release some far editors, then build the nearest wanted one. */
  private step() {
    this.timer = 0;
    // Counted from the start: what a step sets going (the editor it brings in) runs after it.
    this.lastStep = performance.now();
    let released = 0;
    for (const key of [...this.live]) {
      if (released >= RELEASES_PER_TASK) break;
      if (this.kept.has(key) || this.wanted.has(key) || this.inUse(key)) continue;
      this.live.delete(key);
      released++;
      this.notify(key);
    }
    let best: string | null = null;
    let dist = Infinity;
    for (const [key, d] of this.held ? [] : this.wanted) {
      if (!this.live.has(key) && d < dist) {
        best = key;
        dist = d;
      }
    }
    if (best !== null) {
      this.live.add(best);
      this.kept.add(best);
      this.notify(best);
    }
    if (best !== null || released >= RELEASES_PER_TASK) this.schedule();
  }

  /** A block holding the focus keeps its editor wherever it is scrolled. */
  private inUse(key: string): boolean {
    const el = this.elements.get(key);
    const active = document.activeElement;
    return !!el && !!active && el.contains(active);
  }

  private notify(key: string) {
    this.listeners.get(key)?.forEach((cb) => cb());
  }

  private notifyGroups() {
    this.groupsVersion++;
    this.notify(GROUPS_KEY);
  }

  /** Listens for any group coming within or leaving the wide margin. */
  subscribeGroups(cb: Listener): () => void {
    return this.subscribe(GROUPS_KEY, cb);
  }

}
