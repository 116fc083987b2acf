// Reads what Tuvo ships from the machine that builds it: the shared libraries an executable
// links (ldd), the Debian package owning each (dpkg-query), and package files. Tools are run
// without a shell, with their arguments as a list.

import { execFile } from "node:child_process";
import { readdir, readFile, realpath } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { isLicenceFileName } from "./catalogue.mjs";

const run = promisify(execFile);
const BIG = { maxBuffer: 64 * 1024 * 1024 };

/** The absolute paths of every shared library the executable loads, as the loader resolves them. */
export async function linkedLibraries(executable) {
  const { stdout } = await run("ldd", [executable], BIG);
  const paths = [];
  for (const line of stdout.split("\n")) {
    if (/=>\s*not found/.test(line)) throw new Error(`${executable} links a library that is not found: ${line.trim()}`);
    const match = /=>\s*(\/\S+)\s+\(/.exec(line) ?? /^\s*(\/\S+)\s+\(/.exec(line);
    if (match && !paths.includes(match[1])) paths.push(match[1]);
  }
  if (paths.length === 0) throw new Error(`ldd found no libraries in ${executable}`);
  return paths;
}

// With a merged /usr, a library may be known to dpkg under /lib or under /usr/lib.
function namesOf(path) {
  if (path.startsWith("/usr/")) return [path, path.slice(4)];
  return [path, `/usr${path}`];
}

/** For each library path, the Debian package that owns the file (none when no package does). */
export async function owningPackages(paths) {
  const candidates = new Map();
  for (const path of paths) {
    const real = await realpath(path);
    candidates.set(path, [...new Set([...namesOf(path), ...namesOf(real)])]);
  }
  const all = [...new Set([...candidates.values()].flat())];
  let stdout = "";
  try {
    ({ stdout } = await run("dpkg-query", ["-S", ...all], BIG));
  } catch (failure) {
    // dpkg-query fails when some name has no owner but still lists the others.
    if (typeof failure?.stdout !== "string") throw failure;
    stdout = failure.stdout;
  }
  const owners = new Map();
  for (const line of stdout.split("\n")) {
    const match = /^([^:]+(?::[\w-]+)?(?:, [^:]+(?::[\w-]+)?)*): (\/.+)$/.exec(line);
    if (!match || match[1].startsWith("diversion by")) continue;
    const first = match[1].split(", ")[0].split(":")[0];
    owners.set(match[2], first);
  }
  return new Map(paths.map((path) => [path, candidates.get(path).map((name) => owners.get(name)).find(Boolean) ?? null]));
}

/** Version and source package of each installed Debian package. */
export async function debianPackageInfo(names) {
  const { stdout } = await run(
    "dpkg-query",
    ["-W", "-f=${Package}\t${Version}\t${source:Package}\t${source:Version}\n", ...names],
    BIG,
  );
  const info = new Map();
  for (const line of stdout.split("\n")) {
    const [name, version, source, sourceVersion] = line.split("\t");
    if (name && version && !info.has(name)) info.set(name, { name, version, source, sourceVersion });
  }
  return info;
}

/** A text file as UTF-8 (a stray byte becomes U+FFFD), or null when it cannot be read. */
export async function readText(path) {
  try {
    return new TextDecoder("utf-8").decode(await readFile(path));
  } catch {
    return null;
  }
}

export const readDebianCopyright = (name) => readText(`/usr/share/doc/${name}/copyright`);
export const readCommonLicence = (name) => readText(`/usr/share/common-licenses/${name}`);

/** An npm package's manifest and its licence files (name order). */
export async function readNpmPackage(dir) {
  const manifest = JSON.parse(await readFile(join(dir, "package.json"), "utf8"));
  const names = (await readdir(dir, { withFileTypes: true }))
    .filter((entry) => entry.isFile() && isLicenceFileName(entry.name))
    .map((entry) => entry.name)
    .sort();
  const files = [];
  for (const name of names) {
    const text = await readText(join(dir, name));
    if (text !== null && text.trim()) files.push({ name, text });
  }
  return { manifest, files };
}

/** The version of ONNX Runtime a prebuilt library reports in its own file name string. */
export async function onnxRuntimeVersion(library) {
  const bytes = await readFile(library);
  const match = /libonnxruntime\.so\.(\d+\.\d+\.\d+)/.exec(bytes.toString("latin1"));
  return match ? match[1] : null;
}
