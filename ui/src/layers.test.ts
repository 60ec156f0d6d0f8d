// The interface's areas form layers: no two areas import each other both ways, ui/lib, the floor
// of small helpers, imports from no other area, and the pipelines' modules import in no circle. The check reads every source's import statements
// (static, type-only, re-exports and dynamic imports) with the TypeScript scanner. Tests are left out:
// a test may assemble its area with the ones above it, as the application does.
import { readdirSync, readFileSync } from "node:fs";
import { join, posix, relative, resolve, sep } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const AREAS = ["shell", "api", "lib", "pipeline", "library", "audio", "editor", "review", "settings", "src"];
const uiRoot = resolve(__dirname, "..");

type Sources = Map<string, string>; // path under ui/ ("editor/page/x.ts") to its text
interface Edge {
  from: string;
  to: string;
  file: string;
  specifier: string;
}

function areaEdges(sources: Sources): Edge[] {
  const edges: Edge[] = [];
  for (const [file, text] of sources) {
    const from = file.split("/")[0];
    for (const ref of ts.preProcessFile(text, true, true).importedFiles) {
      const specifier = ref.fileName;
      if (!specifier.startsWith(".")) continue;
      const target = posix.normalize(posix.join(posix.dirname(file), specifier));
      const to = target.split("/")[0];
      if (to !== from && AREAS.includes(to)) edges.push({ from, to, file, specifier });
    }
  }
  return edges;
}

// Each pair of areas that import each other, with the imports that make each direction.
function twoWayPairs(edges: Edge[]): string[] {
  const out: string[] = [];
  for (const a of AREAS) {
    for (const b of AREAS) {
      if (a >= b) continue;
      const ab = edges.filter((e) => e.from === a && e.to === b);
      const ba = edges.filter((e) => e.from === b && e.to === a);
      if (ab.length > 0 && ba.length > 0) {
        const list = (es: Edge[]) => es.map((e) => `${e.file} -> ${e.specifier}`).join(", ");
        out.push(`${a} <-> ${b}: ${list(ab)} | ${list(ba)}`);
      }
    }
  }
  return out.sort();
}

const floorBreaches = (edges: Edge[]) =>
  edges.filter((e) => e.from === "lib").map((e) => `${e.file} -> ${e.specifier}`);

// The module a relative import names, as the bundler resolves it among the sources.
function resolveModule(sources: Sources, file: string, specifier: string): string | null {
  const base = posix.normalize(posix.join(posix.dirname(file), specifier));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (sources.has(candidate)) return candidate;
  }
  return null;
}

// The import circles among the files of one area, each as the chain of files that closes it.
function circlesWithin(sources: Sources, area: string): string[] {
  const inArea = [...sources.keys()].filter((f) => f.startsWith(`${area}/`));
  const next = new Map<string, string[]>();
  for (const file of inArea) {
    const targets = ts.preProcessFile(sources.get(file)!, true, true).importedFiles
      .filter((ref) => ref.fileName.startsWith("."))
      .map((ref) => resolveModule(sources, file, ref.fileName))
      .filter((t): t is string => t !== null && t.startsWith(`${area}/`));
    next.set(file, targets);
  }
  const circles: string[] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    path.push(file);
    for (const target of next.get(file)!) {
      if (state.get(target) === "open") circles.push([...path.slice(path.indexOf(target)), target].join(" -> "));
      else if (!state.has(target)) visit(target);
    }
    path.pop();
    state.set(file, "done");
  };
  for (const file of inArea) if (!state.has(file)) visit(file);
  return circles;
}

function readTree(): Sources {
  const sources: Sources = new Map();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(ts|tsx)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) sources.set(relative(uiRoot, path).split(sep).join("/"), readFileSync(path, "utf8"));
    }
  };
  for (const area of AREAS) walk(join(uiRoot, area));
  return sources;
}

describe("area layers", () => {
  it("finds every kind of import and reports both-way pairs and the floor's imports", () => {
    const sources: Sources = new Map([
      ["shell/a.ts", 'import { x } from "../editor/x";\nimport "react";'],
      ["editor/x.ts", 'export type { Y } from "../shell/y";\n// import "../settings/s";'],
      ["audio/p.ts", 'const m = () => import("../review/q");'],
      ["review/q.ts", "import type { T } from '../audio/t';"],
      ["lib/u.ts", 'import {\n  w,\n} from "../api/w";\nimport { v } from "./v";'],
      ["api/w.ts", 'import { u } from "../lib/u";'],
      ["settings/s.ts", 'import { k } from "../editor/k";'],
      ["src/m.ts", 'import { z } from "../../outside/z";'],
    ]);
    expect(twoWayPairs(areaEdges(sources))).toEqual([
      "api <-> lib: api/w.ts -> ../lib/u | lib/u.ts -> ../api/w",
      "audio <-> review: audio/p.ts -> ../review/q | review/q.ts -> ../audio/t",
      "editor <-> shell: editor/x.ts -> ../shell/y | shell/a.ts -> ../editor/x",
    ]);
    expect(floorBreaches(areaEdges(sources))).toEqual(["lib/u.ts -> ../api/w"]);
  });

  it("finds an import circle among an area's files, through folders' index modules", () => {
    const sources: Sources = new Map([
      ["pipeline/a.ts", 'import { b } from "./b";\nimport { e } from "./engine";'],
      ["pipeline/b.ts", 'export const b = 1;'],
      ["pipeline/engine/index.ts", 'export { r } from "./run";'],
      ["pipeline/engine/run.ts", 'const load = () => import("../a");'],
      ["pipeline/c.tsx", 'import { b } from "./b";\nimport { x } from "../api/x";'],
      ["api/x.ts", 'import { c } from "../pipeline/c";'],
    ]);
    expect(circlesWithin(sources, "pipeline")).toEqual(["pipeline/a.ts -> pipeline/engine/index.ts -> pipeline/engine/run.ts -> pipeline/a.ts"]);
    sources.set("pipeline/engine/run.ts", "export const r = 1;");
    expect(circlesWithin(sources, "pipeline")).toEqual([]);
  });

  const tree = readTree();
  const edges = areaEdges(tree);

  it("reads the interface's sources", () => {
    expect(tree.size).toBeGreaterThan(100);
    expect(edges.some((e) => e.from === "src" && e.to === "shell")).toBe(true);
  });

  it("has no two areas that import each other", () => {
    expect(twoWayPairs(edges)).toEqual([]);
  });

  it("keeps ui/lib free of imports from the areas above it", () => {
    expect(floorBreaches(edges)).toEqual([]);
  });

  it("has no import circle among the pipelines' modules", () => {
    expect(circlesWithin(tree, "pipeline")).toEqual([]);
  });
});
