// Longest-common-subsequence alignment of two word-text sequences, with a cost tie-breaker.

/** Index pairs [i in a, j in b] of aligned equal keys, increasing in both. */
export type AlignedPairs = Array<[number, number]>;

// Above this many table cells the middle part is aligned greedily instead, so a
// save of a long transcript whose every word moved cannot stall the page.
const MAX_TABLE_CELLS = 1_000_000;
const GREEDY_LOOKAHEAD = 64;

/**
 * Aligns `a` and `b` by their keys: the longest common subsequence, and among
 * those the one whose matched pairs have the smallest summed `cost`.
 * Runs of leading and trailing pairs that are equal at zero cost are taken first.
 */
export function alignByKey(
  a: readonly string[],
  b: readonly string[],
  cost: (i: number, j: number) => number = () => 0,
): AlignedPairs {
  const head: AlignedPairs = [];
  let lo = 0;
  while (lo < a.length && lo < b.length && a[lo] === b[lo] && cost(lo, lo) === 0) {
    head.push([lo, lo]);
    lo++;
  }
  let ea = a.length;
  let eb = b.length;
  const tail: AlignedPairs = [];
  while (ea > lo && eb > lo && a[ea - 1] === b[eb - 1] && cost(ea - 1, eb - 1) === 0) {
    ea--;
    eb--;
    tail.push([ea, eb]);
  }
  tail.reverse();
  const n = ea - lo;
  const m = eb - lo;
  let middle: AlignedPairs;
  if (n === 0 || m === 0) middle = [];
  else if (n * m <= MAX_TABLE_CELLS) middle = tableAlign(a, b, lo, ea, lo, eb, cost);
  else middle = greedyAlign(a, b, lo, ea, lo, eb);
  return head.concat(middle, tail);
}

function tableAlign(
  a: readonly string[],
  b: readonly string[],
  a0: number,
  a1: number,
  b0: number,
  b1: number,
  cost: (i: number, j: number) => number,
): AlignedPairs {
  const n = a1 - a0;
  const m = b1 - b0;
  const w = m + 1;
  // len/tie hold the best (most matches, then least cost) alignment of suffixes.
  const len = new Int32Array((n + 1) * w);
  const tie = new Float64Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      const at = i * w + j;
      let bestLen = len[at + w];
      let bestTie = tie[at + w];
      const rl = len[at + 1];
      const rt = tie[at + 1];
      if (rl > bestLen || (rl === bestLen && rt < bestTie)) {
        bestLen = rl;
        bestTie = rt;
      }
      if (a[a0 + i] === b[b0 + j]) {
        const dl = len[at + w + 1] + 1;
        const dt = tie[at + w + 1] + Math.abs(cost(a0 + i, b0 + j) || 0);
        if (dl > bestLen || (dl === bestLen && dt <= bestTie)) {
          bestLen = dl;
          bestTie = dt;
        }
      }
      len[at] = bestLen;
      tie[at] = bestTie;
    }
  }
  const out: AlignedPairs = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    const at = i * w + j;
    if (a[a0 + i] === b[b0 + j]) {
      const dl = len[at + w + 1] + 1;
      const dt = tie[at + w + 1] + Math.abs(cost(a0 + i, b0 + j) || 0);
      if (dl === len[at] && dt === tie[at]) {
        out.push([a0 + i, b0 + j]);
        i++;
        j++;
        continue;
      }
    }
    if (len[at + w] === len[at] && tie[at + w] === tie[at]) i++;
    else j++;
  }
  return out;
}

function greedyAlign(
  a: readonly string[],
  b: readonly string[],
  a0: number,
  a1: number,
  b0: number,
  b1: number,
): AlignedPairs {
  const out: AlignedPairs = [];
  let j = b0;
  for (let i = a0; i < a1 && j < b1; i++) {
    const stop = Math.min(b1, j + GREEDY_LOOKAHEAD);
    for (let k = j; k < stop; k++) {
      if (a[i] === b[k]) {
        out.push([i, k]);
        j = k + 1;
        break;
      }
    }
  }
  return out;
}
