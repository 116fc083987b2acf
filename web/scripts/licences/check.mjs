// Checks a generated licence catalogue against what the build really ships:
//   node scripts/licences/check.mjs --catalogue licenses.json --report licences-report.json
//     --page-bundle page-bundle.json --executable tuvo [--executable FILE...] --dist <built page>
//     --models models.json
// Every npm package in the page bundle and every Debian package owning a library the executables
// load (tuvo, and the link probe that also names what tuvo opens on first use) has an entry; an
// entry without a licence text has a stated reason; every text id is named and every named id is
// present; the page's catalogue chunk holds exactly this catalogue.

import { isDeepStrictEqual } from "node:util";
import { readdir, readFile } from "node:fs/promises";
import { basename, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { parseArgs } from "node:util";
import { checkCatalogue } from "./catalogue.mjs";
import { debianPackageInfo, linkedLibraries, owningPackages } from "./gather.mjs";

// The speech engine's own libraries come with it, not from a Debian package.
const SPEECH_ENGINE_LIBRARY = /^lib(sherpa-onnx-[\w-]+|onnxruntime)\.so/;

async function main() {
  const { values } = parseArgs({
    options: {
      catalogue: { type: "string" },
      report: { type: "string" },
      "page-bundle": { type: "string" },
      executable: { type: "string", multiple: true },
      dist: { type: "string" },
      models: { type: "string" },
    },
  });
  for (const name of ["catalogue", "report", "page-bundle", "executable", "dist", "models"]) {
    if (!values[name]) throw new Error(`--${name} is needed`);
  }
  const catalogue = JSON.parse(await readFile(values.catalogue, "utf8"));
  const report = JSON.parse(await readFile(values.report, "utf8"));
  const bundle = JSON.parse(await readFile(values["page-bundle"], "utf8"));
  const models = JSON.parse(await readFile(values.models, "utf8")).models;
  const problems = [];

  const libraries = [...new Set((await Promise.all(values.executable.map(linkedLibraries))).flat())];
  const owners = await owningPackages(libraries);
  for (const [path, owner] of owners) {
    if (owner === null && !SPEECH_ENGINE_LIBRARY.test(basename(path))) {
      problems.push(`${path} is linked but no Debian package owns it`);
    }
  }
  const names = [...new Set([...owners.values()].filter(Boolean))];
  const info = await debianPackageInfo(names);
  const debian = names.map((name) => ({ name, version: info.get(name)?.version ?? "unknown" }));
  const npm = bundle.packages.map(({ name, version }) => ({ name, version }));

  problems.push(
    ...checkCatalogue(catalogue, {
      npm,
      debian,
      modelLicenceIds: models.map((model) => model.license_id),
      reasons: report.no_text_reasons ?? {},
    }),
  );

  // The page loads the catalogue as its own chunk, on demand.
  const assets = join(resolve(values.dist), "assets");
  const files = await readdir(assets);
  const chunks = files.filter((name) => /^licenses-[\w-]+\.js$/.test(name));
  if (chunks.length !== 1) problems.push(`the built page holds ${chunks.length} licence chunks, not one`);
  else {
    const shipped = (await import(pathToFileURL(join(assets, chunks[0])).href)).default;
    if (!isDeepStrictEqual(shipped, catalogue)) problems.push(`${chunks[0]} does not hold the generated catalogue`);
    for (const name of files.filter((file) => file.startsWith("index-") && file.endsWith(".js"))) {
      const script = await readFile(join(assets, name), "utf8");
      if (!script.includes(chunks[0])) problems.push(`${name} does not load ${chunks[0]}`);
      const sample = Object.values(catalogue.texts)[0];
      if (sample && script.includes(JSON.stringify(sample).slice(1, 200))) problems.push(`${name} holds licence texts itself`);
    }
  }

  if (problems.length > 0) {
    console.error(`licence catalogue check failed:\n  ${problems.join("\n  ")}`);
    process.exit(1);
  }
  console.log(
    `licence catalogue check: ${catalogue.entries.length} entries; ${npm.length} npm packages and ` +
      `${debian.length} Debian packages (${libraries.length} linked libraries) covered; ` +
      `${Object.keys(catalogue.texts).length} texts, each named`,
  );
}

main().catch((failure) => {
  console.error(`licence catalogue check: ${failure instanceof Error ? failure.message : failure}`);
  process.exit(1);
});
