// Writes the licence catalogue the about page shows, from what this build ships:
//   node scripts/licences/generate.mjs --bundle-report FILE --executable FILE --speech-engine DIR
//     --models FILE --version X.Y.Z --root DIR --out licenses.json --report licences-report.json
// The bundle report lists the npm packages in the page bundle (written by the page build); the
// executable is linked like tuvo, so its shared libraries are the ones tuvo loads. The report
// beside the catalogue says why an entry carries no licence text; it is not shipped.

import { readFile, rename, writeFile } from "node:fs/promises";
import { dirname, join, relative, resolve } from "node:path";
import { parseArgs } from "node:util";
import {
  checkCatalogue,
  commonLicenceReferences,
  componentEntry,
  debianLicence,
  libraryEntry,
  npmLicence,
  npmSourceUrl,
  sortLibraries,
  TextStore,
} from "./catalogue.mjs";
import { APPLICATION, MODEL_LICENCES, RUNTIMES } from "./components.mjs";
import {
  debianPackageInfo,
  linkedLibraries,
  onnxRuntimeVersion,
  owningPackages,
  readCommonLicence,
  readDebianCopyright,
  readNpmPackage,
  readText,
} from "./gather.mjs";

async function writeAtomically(path, text) {
  const temporary = `${path}.tmp`;
  await writeFile(temporary, text);
  await rename(temporary, path);
}

async function commonLicenceIds(store, names) {
  const ids = [];
  for (const name of names) {
    const text = await readCommonLicence(name);
    if (text !== null) ids.push(store.add(text));
  }
  return ids;
}

/** A Debian package's copyright file and the common licence texts it points to. */
async function debianTexts(store, name) {
  const copyright = await readDebianCopyright(name);
  if (copyright === null) return { licence: "NOASSERTION", textIds: [], copyright: null };
  const textIds = [store.add(copyright), ...(await commonLicenceIds(store, commonLicenceReferences(copyright)))];
  return { licence: debianLicence(copyright), textIds: [...new Set(textIds)], copyright };
}

export async function generate(options) {
  const store = new TextStore();
  const reasons = {};
  const entries = [];

  // The application.
  const appManifest = JSON.parse(await readFile(join(options.root, "web/package.json"), "utf8"));
  const appLicenceText = (await readText(join(options.root, "LICENSE"))) ?? (await readText(join(options.root, "LICENCE")));
  const appEntry = componentEntry({
    ...APPLICATION,
    kind: "app",
    version: options.version,
    license: typeof appManifest.license === "string" && appManifest.license !== "UNLICENSED" ? appManifest.license : "NOASSERTION",
    textIds: appLicenceText ? [store.add(appLicenceText)] : [],
  });
  if (!appLicenceText) reasons[appEntry.id] = "The project holds no licence file.";
  entries.push(appEntry);

  // The libraries the executable links, and the Debian packages owning them.
  const libraries = await linkedLibraries(options.executable);
  const owners = await owningPackages(libraries);
  const speechEngineDir = resolve(options.speechEngine);
  const unowned = [...owners].filter(([path, owner]) => owner === null && !resolve(path).startsWith(`${speechEngineDir}/`));
  if (unowned.length > 0) {
    throw new Error(`no Debian package owns ${unowned.map(([path]) => path).join(", ")}; add it to the catalogue's components`);
  }
  const packageNames = [...new Set([...owners.values()].filter(Boolean))].sort();
  const packageInfo = await debianPackageInfo([...packageNames, RUNTIMES.webEngine.debianPackage]);

  // The runtimes.
  const web = RUNTIMES.webEngine;
  const webInfo = packageInfo.get(web.debianPackage);
  if (!webInfo) throw new Error(`the web engine's package ${web.debianPackage} is not installed`);
  const webTexts = await debianTexts(store, web.debianPackage);
  entries.push(
    componentEntry({
      ...web,
      kind: "runtime",
      version: `${webInfo.version} (Debian package ${web.debianPackage})`,
      textIds: webTexts.textIds,
    }),
  );
  if (webTexts.textIds.length === 0) reasons[web.id] = `No copyright file in /usr/share/doc/${web.debianPackage}.`;

  const speech = RUNTIMES.speechEngine;
  const speechManifestText = await readText(join(speechEngineDir, "package.json"));
  if (speechManifestText === null) throw new Error(`the speech engine is missing from ${speechEngineDir}; run scripts/setup`);
  const speechManifest = JSON.parse(speechManifestText);
  entries.push(
    componentEntry({
      ...speech,
      kind: "runtime",
      version: `${speechManifest.version} (npm package ${speechManifest.name})`,
      textIds: await commonLicenceIds(store, [speech.commonLicence]),
    }),
  );

  const inference = RUNTIMES.inferenceRuntime;
  const ortVersion = await onnxRuntimeVersion(join(speechEngineDir, "libonnxruntime.so"));
  entries.push(
    componentEntry({
      ...inference,
      kind: "runtime",
      version: `${ortVersion ?? "the build"} bundled with sherpa-onnx ${speechManifest.version}`,
      textIds: [],
    }),
  );
  reasons[inference.id] = "The speech engine's package carries no copy of ONNX Runtime's licence text.";

  const server = RUNTIMES.modelServer;
  entries.push(componentEntry({ ...server, kind: "runtime", textIds: [] }));
  reasons[server.id] = "Ollama is installed from its own release by the setup, with its own licence; Tuvo does not ship it.";

  // The models of the model catalogue.
  const models = JSON.parse(await readFile(options.models, "utf8")).models;
  for (const model of models) {
    const facts = MODEL_LICENCES[model.license_id];
    if (!facts) throw new Error(`the model ${model.id} names the licence ${model.license_id}, which the catalogue's components do not describe`);
    if (entries.some((entry) => entry.id === model.license_id)) continue;
    const speechModel = typeof model.url === "string";
    const entry = componentEntry({
      id: model.license_id,
      name: facts.name,
      kind: "model",
      version: speechModel
        ? model.url.split("/").pop().replace(/\.(tar\.bz2|zip)$/i, "")
        : `Ollama tag ${model.ollama_tag}`,
      license: facts.license,
      licenseUrl: facts.licenseUrl,
      attribution: facts.attribution,
      sourceUrl: speechModel ? model.url : `https://ollama.com/library/${model.ollama_tag}`,
      textIds: facts.commonLicence ? await commonLicenceIds(store, [facts.commonLicence]) : [],
    });
    if (entry.text_ids.length === 0) reasons[entry.id] = "The licence text is published at its licence address; the model carries no copy.";
    entries.push(entry);
  }

  // The npm packages bundled into the page.
  const bundle = JSON.parse(await readFile(options.bundleReport, "utf8"));
  const libraryEntries = [];
  const bundleDir = dirname(resolve(options.bundleReport));
  for (const bundled of bundle.packages) {
    const { manifest, files } = await readNpmPackage(resolve(bundleDir, bundled.dir));
    const entry = libraryEntry({
      ecosystem: "npm",
      name: manifest.name,
      version: manifest.version,
      license: npmLicence(manifest),
      sourceUrl: npmSourceUrl(manifest),
      textIds: [...new Set(files.map((file) => store.add(file.text)))],
    });
    if (entry.text_ids.length === 0) reasons[entry.id] = "The package ships no licence file.";
    libraryEntries.push(entry);
  }

  // The Debian packages.
  for (const name of packageNames) {
    const info = packageInfo.get(name);
    if (!info) throw new Error(`dpkg-query knows no version of ${name}`);
    const texts = await debianTexts(store, name);
    const entry = libraryEntry({
      ecosystem: "debian",
      name,
      version: info.version,
      license: texts.licence,
      sourceUrl: `https://sources.debian.org/src/${info.source || name}/${info.sourceVersion || info.version}/`,
      textIds: texts.textIds,
    });
    if (entry.text_ids.length === 0) reasons[entry.id] = `No copyright file in /usr/share/doc/${name}.`;
    libraryEntries.push(entry);
  }
  entries.push(...sortLibraries(libraryEntries));

  // Texts in the order their entries name them.
  const stored = store.toObject();
  const texts = {};
  for (const entry of entries) for (const id of entry.text_ids) texts[id] ??= stored[id];
  const catalogue = { entries, texts };

  const report = {
    no_text_reasons: reasons,
    npm: libraryEntries.filter((entry) => entry.ecosystem === "npm").map(({ name, version }) => ({ name, version })),
    debian: packageNames.map((name) => ({
      name,
      version: packageInfo.get(name).version,
      files: libraries.filter((path) => owners.get(path) === name),
    })),
    speech_engine_files: libraries.filter((path) => owners.get(path) === null).map((path) => relative(speechEngineDir, path)),
  };
  const problems = checkCatalogue(catalogue, {
    npm: report.npm,
    debian: report.debian,
    modelLicenceIds: models.map((model) => model.license_id),
    reasons,
  });
  if (problems.length > 0) throw new Error(`the licence catalogue is not sound:\n  ${problems.join("\n  ")}`);
  return { catalogue, report };
}

async function main() {
  const { values } = parseArgs({
    options: {
      "bundle-report": { type: "string" },
      executable: { type: "string" },
      "speech-engine": { type: "string" },
      models: { type: "string" },
      version: { type: "string" },
      root: { type: "string" },
      out: { type: "string" },
      report: { type: "string" },
    },
  });
  for (const name of ["bundle-report", "executable", "speech-engine", "models", "version", "root", "out", "report"]) {
    if (!values[name]) throw new Error(`--${name} is needed`);
  }
  const { catalogue, report } = await generate({
    bundleReport: values["bundle-report"],
    executable: values.executable,
    speechEngine: values["speech-engine"],
    models: values.models,
    version: values.version,
    root: values.root,
  });
  await writeAtomically(values.report, `${JSON.stringify(report, null, 2)}\n`);
  await writeAtomically(values.out, JSON.stringify(catalogue));
  const withoutText = catalogue.entries.filter((entry) => entry.text_ids.length === 0).length;
  console.log(
    `licence catalogue: ${catalogue.entries.length} entries, ${Object.keys(catalogue.texts).length} texts, ${withoutText} without a text`,
  );
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) {
  main().catch((failure) => {
    console.error(`licence catalogue: ${failure instanceof Error ? failure.message : failure}`);
    process.exit(1);
  });
}
