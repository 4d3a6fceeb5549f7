// What can be checked of packaging/kubernetes/Containerfile without building it (no container engine
// needed):
//  - every stage starts FROM Debian 12 (debian:12 or debian:12-slim, optionally pinned by digest), and
//    there are at least two: one that builds, one that runs;
//  - what the build stage copies exists in the project and is not left out of the context by .dockerignore;
//  - the last stage copies the service alone, from an earlier stage, and runs it as a numeric user other
//    than root, listening beyond 127.0.0.1 on the port it exposes;
//  - the last stage installs the Debian package of every library the service links (as readelf and dpkg
//    name them for the program built here), except those every Debian image carries.
//
//   node check-containerfile.mjs CONTAINERFILE PROJECT_FOLDER VANTILE_CHARTD
//
// Prints every failure and exits 1 when there is any.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";

const [containerfile, project, chartd] = process.argv.slice(2);
if (!containerfile || !project || !chartd) {
  console.error("usage: node check-containerfile.mjs CONTAINERFILE PROJECT_FOLDER VANTILE_CHARTD");
  process.exit(2);
}

// Packages in every Debian 12 image: apt itself needs them.
const kInEveryImage = new Set(["libc6", "libgcc-s1", "libstdc++6"]);
const kDebian12 = /^debian:(12|bookworm)(-slim)?(@sha256:[0-9a-f]{64})?$/;

const failures = [];
const fail = (message) => failures.push(message);

// The instructions, as [KEYWORD, arguments], with continuation lines joined and comment lines dropped.
function instructions(text) {
  const result = [];
  let pending = "";
  for (const line of text.split("\n")) {
    if (/^\s*#/.test(line)) continue;
    pending += line.endsWith("\\") ? `${line.slice(0, -1)} ` : line;
    if (line.endsWith("\\")) continue;
    const match = /^\s*([A-Za-z]+)\s+(.*)$/.exec(pending);
    if (match) result.push([match[1].toUpperCase(), match[2].trim()]);
    else if (pending.trim() !== "") fail(`cannot read the line "${pending.trim()}"`);
    pending = "";
  }
  return result;
}

function stagesOf(list) {
  const stages = [];
  for (const [keyword, args] of list) {
    if (keyword === "FROM") {
      const [image, as, name] = args.split(/\s+/);
      stages.push({ image, name: as?.toUpperCase() === "AS" ? name : undefined, steps: [] });
    } else if (stages.length === 0) {
      if (keyword !== "ARG") fail(`${keyword} before the first FROM`);
    } else {
      stages.at(-1).steps.push([keyword, args]);
    }
  }
  return stages;
}

// COPY [--from=X] [--chown=...] SRC... DEST
function parseCopy(args) {
  const words = args.split(/\s+/);
  const options = words.filter((w) => w.startsWith("--"));
  const paths = words.filter((w) => !w.startsWith("--"));
  const from = options.find((o) => o.startsWith("--from="))?.slice("--from=".length);
  return { from, sources: paths.slice(0, -1), destination: paths.at(-1) };
}

const execForm = (args) => {
  try {
    const value = JSON.parse(args);
    return Array.isArray(value) && value.every((v) => typeof v === "string") ? value : undefined;
  } catch {
    return undefined;
  }
};

// Every package named after "apt-get install" in the stage's RUN lines.
function installedPackages(steps) {
  const packages = new Set();
  for (const [keyword, args] of steps) {
    if (keyword !== "RUN") continue;
    for (const command of args.split(/&&|;/)) {
      const words = command.trim().split(/\s+/).filter((w) => !/^[A-Z_]+=/.test(w));
      const at = words.findIndex((w, i) => w === "install" && /(^|\/)apt(-get)?$/.test(words[i - 1] ?? ""));
      if (at < 0) continue;
      for (const word of words.slice(at + 1)) if (!word.startsWith("-")) packages.add(word);
    }
  }
  return packages;
}

// The Debian packages of the shared libraries the program links directly.
function linkedPackages(program) {
  const dynamic = execFileSync("readelf", ["-d", program], { encoding: "utf8" });
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  const resolved = new Map();
  for (const line of execFileSync("ldd", [program], { encoding: "utf8" }).split("\n")) {
    const match = /^\s*(\S+) => (\S+)/.exec(line);
    if (match) resolved.set(match[1], match[2]);
  }
  const packages = new Map();
  for (const library of needed) {
    const path = resolved.get(library);
    if (!path) {
      fail(`ldd does not find ${library}, which ${program} links`);
      continue;
    }
    // By the folder's last part and the name, since /lib and /usr/lib are one folder on Debian 12 and
    // dpkg knows each file under only one of them.
    const owner = execFileSync("dpkg", ["-S", `*/${basename(dirname(path))}/${library}`], { encoding: "utf8" });
    packages.set(library, owner.split("\n")[0].split(":")[0]);
  }
  return packages;
}

// The .dockerignore patterns of the project, as tests of a path relative to the project.
function ignoredBy(folder) {
  const file = join(folder, ".dockerignore");
  if (!existsSync(file)) return () => false;
  const patterns = readFileSync(file, "utf8").split("\n").map((l) => l.trim()).filter((l) => l && !l.startsWith("#"));
  const tests = patterns.map((pattern) => {
    const glob = pattern.replace(/^\/+|\/+$/g, "").replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, "[^/]*");
    const regex = new RegExp(`^${glob}(/|$)`);
    return { negated: pattern.startsWith("!"), regex };
  });
  return (path) => {
    let ignored = false;
    for (const { negated, regex } of tests) if (regex.test(path)) ignored = !negated;
    return ignored;
  };
}

function checkBuildStages(stages) {
  const ignored = ignoredBy(project);
  for (const stage of stages.slice(0, -1)) {
    for (const [keyword, args] of stage.steps) {
      if (keyword !== "COPY" && keyword !== "ADD") continue;
      const copy = parseCopy(args);
      if (copy.from) continue;
      for (const source of copy.sources) {
        if (!existsSync(join(project, source))) fail(`the ${stage.name ?? "build"} stage copies ${source}, which the project lacks`);
        else if (ignored(source.replace(/^\.\//, ""))) fail(`the build stage copies ${source}, which .dockerignore leaves out`);
      }
    }
  }
}

function checkLastStage(stages) {
  const last = stages.at(-1);
  const earlier = new Set(stages.slice(0, -1).map((s) => s.name).filter(Boolean));
  const steps = (keyword) => last.steps.filter(([k]) => k === keyword).map(([, args]) => args);

  if (steps("ADD").length > 0) fail("the last stage uses ADD; it should copy the built service only");
  const copies = steps("COPY").map(parseCopy);
  if (copies.length !== 1) fail(`the last stage has ${copies.length} COPY lines; it should copy the service alone`);
  const copy = copies[0];
  if (copy && (!earlier.has(copy.from) || copy.sources.length !== 1 || basename(copy.sources[0]) !== "vantile-chartd"))
    fail(`the last stage copies ${copy.sources.join(" ")} from ${copy.from ?? "the context"}, not vantile-chartd built in an earlier stage`);

  const user = steps("USER").at(-1);
  const uid = /^([0-9]+)(:[0-9]+)?$/.exec(user ?? "")?.[1];
  if (uid === undefined) fail(`the last USER is ${user ?? "missing"}; it must be a number (runAsNonRoot checks numbers)`);
  else if (Number(uid) === 0) fail("the last USER is root");

  const entrypoint = execForm(steps("ENTRYPOINT").at(-1) ?? "");
  const command = execForm(steps("CMD").at(-1) ?? "[]");
  if (!entrypoint) fail("no ENTRYPOINT in exec form");
  else if (copy && entrypoint[0] !== copy.destination) fail(`ENTRYPOINT runs ${entrypoint[0]}, not ${copy.destination}`);
  const args = [...(entrypoint ?? []).slice(1), ...(command ?? [])];
  const listen = args[args.indexOf("--listen") + 1] ?? "";
  const port = /^0\.0\.0\.0:([0-9]+)$/.exec(listen)?.[1];
  if (!args.includes("--listen") || port === undefined) fail(`it listens on ${listen || "127.0.0.1:8707"}; in a container it must be 0.0.0.0:PORT`);
  else if (!steps("EXPOSE").some((e) => e.split(/\s+/).includes(port) || e.split(/\s+/).includes(`${port}/tcp`)))
    fail(`it listens on port ${port}, which it does not EXPOSE`);

  const installed = installedPackages(last.steps);
  for (const [library, pack] of linkedPackages(chartd)) {
    if (!kInEveryImage.has(pack) && !installed.has(pack)) fail(`the last stage does not install ${pack}, which holds ${library}`);
  }
}

function main() {
  const stages = stagesOf(instructions(readFileSync(containerfile, "utf8")));
  if (stages.length < 2) fail(`${stages.length} stage(s); it should build in one and run in another`);
  for (const stage of stages) if (!kDebian12.test(stage.image)) fail(`FROM ${stage.image} is not Debian 12`);
  if (stages.length >= 2) {
    checkBuildStages(stages);
    checkLastStage(stages);
  }
  for (const failure of failures) console.error(`FAIL ${containerfile}: ${failure}`);
  if (failures.length > 0) process.exit(1);
  console.log(`${containerfile}: ${stages.length} stages on Debian 12; the last runs the service alone, not as root`);
}

main();
