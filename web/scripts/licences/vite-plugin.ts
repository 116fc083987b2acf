// The page build's side of the licence catalogue:
// - "virtual:licence-catalogue" is the generated catalogue (the file named by
//   TUVO_LICENCE_CATALOGUE), a chunk of its own that the about page imports on first showing;
//   without that variable it is null and the page says the catalogue was not generated;
// - with TUVO_BUNDLE_REPORT set, the build writes there which npm packages ended up in the
//   bundle, for the catalogue's generator and its check.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import type { Plugin } from "vite";

export const CATALOGUE_MODULE = "virtual:licence-catalogue";
const RESOLVED_CATALOGUE = "\0licenses";

/** The package a bundled file belongs to: the part of its path after the last node_modules. */
export function packageNameOfPath(path: string): string | null {
  const normalised = path.replaceAll("\\", "/");
  const at = normalised.lastIndexOf("/node_modules/");
  const rest = at >= 0 ? normalised.slice(at + "/node_modules/".length) : normalised.startsWith("node_modules/") ? normalised.slice(13) : null;
  if (rest === null) return null;
  const parts = rest.split("/");
  if (parts[0]?.startsWith("@")) return parts[0].length > 1 && parts[1] ? `${parts[0]}/${parts[1]}` : null;
  return parts[0] || null;
}

/** The package that a bundler's own helper module ("\0vite/preload-helper.js") comes from. */
export function packageNameOfVirtualId(id: string): string | null {
  const name = id.replace(/^\0/, "");
  const parts = name.split("/");
  if (parts[0]?.startsWith("@")) return parts[1] ? `${parts[0]}/${parts[1]}` : null;
  return parts.length > 1 && /^[a-z0-9][\w.-]*$/.test(parts[0] ?? "") ? (parts[0] as string) : null;
}

export interface BundledPackage {
  name: string;
  version: string;
  /** The package's folder, relative to the report. */
  dir: string;
}

function packageDir(root: string, path: string, name: string): string {
  const normalised = resolve(root, path).replaceAll("\\", "/");
  const marker = `/node_modules/${name}/`;
  const at = normalised.lastIndexOf(marker);
  return at >= 0 ? normalised.slice(0, at + marker.length - 1) : join(root, "node_modules", name);
}

export function licenceCatalogue(): Plugin {
  let root = process.cwd();
  return {
    name: "tuvo-licence-catalogue",
    configResolved(config) {
      root = config.root;
    },
    outputOptions(options) {
      const previous = options.chunkFileNames ?? "assets/[name]-[hash].js";
      return {
        ...options,
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId === RESOLVED_CATALOGUE
            ? "assets/licenses-[hash].js"
            : typeof previous === "function"
              ? previous(chunk)
              : previous,
      };
    },
    resolveId(id) {
      return id === CATALOGUE_MODULE ? RESOLVED_CATALOGUE : null;
    },
    load(id) {
      if (id !== RESOLVED_CATALOGUE) return null;
      const path = process.env.TUVO_LICENCE_CATALOGUE;
      if (!path) return "export default null;";
      this.addWatchFile(path);
      const text = readFileSync(path, "utf8");
      JSON.parse(text);
      // A string parsed at run time loads faster than an object literal of the same size.
      return `export default JSON.parse(${JSON.stringify(text)});`;
    },
    generateBundle(_options, bundle) {
      const reportPath = process.env.TUVO_BUNDLE_REPORT;
      if (!reportPath) return;
      const found = new Map<string, string>();
      const add = (name: string | null, dir: string, from: string) => {
        if (!name) return this.error(`cannot tell which package ${from} comes from`);
        if (!found.has(name)) found.set(name, dir);
      };
      for (const output of Object.values(bundle)) {
        if (output.type === "chunk") {
          for (const [id, module] of Object.entries(output.modules)) {
            if (id === RESOLVED_CATALOGUE || module.renderedLength === 0) continue;
            if (id.startsWith("\0")) {
              const name = packageNameOfVirtualId(id);
              add(name, join(root, "node_modules", name ?? ""), id);
            } else {
              const name = packageNameOfPath(id);
              if (name) add(name, packageDir(root, id, name), id);
            }
          }
        } else {
          for (const file of output.originalFileNames) {
            const name = packageNameOfPath(file);
            if (name) add(name, packageDir(root, file, name), file);
          }
        }
      }
      // Style sheets are pulled out of the chunks; their modules stay in the graph.
      for (const id of this.getModuleIds()) {
        if (/\.css($|\?)/.test(id)) {
          const name = packageNameOfPath(id);
          if (name) add(name, packageDir(root, id, name), id);
        }
      }
      const reportDir = dirname(resolve(reportPath));
      const packages: BundledPackage[] = [...found]
        .map(([name, dir]) => {
          if (!existsSync(join(dir, "package.json"))) this.error(`no package.json for ${name} in ${dir}`);
          const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")) as { version: string };
          return { name, version: manifest.version, dir: relative(reportDir, dir) || "." };
        })
        .sort((a, b) => (a.name < b.name ? -1 : 1));
      mkdirSync(reportDir, { recursive: true });
      writeFileSync(reportPath, `${JSON.stringify({ packages }, null, 2)}\n`);
    },
  };
}
