// The Kubernetes manifests of packaging/kubernetes, checked offline, before any cluster sees them:
//  1. every file parses as YAML, strictly (a key given twice is an error, not a silent last-one-wins);
//  2. every document validates against the Kubernetes OpenAPI schema of its kind (kubernetes-models), and
//     every field in it is one that schema knows: the schemas let unknown fields pass, and the API server
//     drops them, so a misspelt "readinessProbe" would give pods without one and no error anywhere;
//  3. the rules a fleet of vantile-chartd relies on (FleetRules below).
//
//   node check-manifests.mjs NPM_FOLDER MANIFEST_FOLDER
//
// NPM_FOLDER holds the node_modules that npm-ci-into installed. Prints every failure and exits 1 when there
// is any.
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const [npmFolder, manifestFolder] = process.argv.slice(2);
if (!npmFolder || !manifestFolder) {
  console.error("usage: node check-manifests.mjs NPM_FOLDER MANIFEST_FOLDER");
  process.exit(2);
}
// Packages resolve from the folder npm installed them in, not from this file.
const require = createRequire(resolve(npmFolder, "package.json"));
const YAML = require("yaml");
const modelsByType = {
  "apps/v1 Deployment": require("kubernetes-models/apps/v1/Deployment").Deployment,
  "v1 Service": require("kubernetes-models/v1/Service").Service,
  "autoscaling/v2 HorizontalPodAutoscaler":
    require("kubernetes-models/autoscaling/v2/HorizontalPodAutoscaler").HorizontalPodAutoscaler,
  "policy/v1 PodDisruptionBudget": require("kubernetes-models/policy/v1/PodDisruptionBudget").PodDisruptionBudget,
};

// vantile-chartd stops within its request deadline and this much more (service/main.cpp: Shutdown).
const kShutdownAllowanceSeconds = 2;
const kDefaultRequestDeadlineMs = 5000;

const failures = [];
const fail = (where, message) => failures.push(`${where}: ${message}`);

// Runs the model's validator on a proxy of the model that notes every property the validator reads, then
// returns the paths of the fields it never read: the fields its schema does not know. Maps such as labels
// are read whole by the validator (it lists their keys), so their keys all count as read.
function unknownFields(model) {
  const read = new Map();
  const proxies = new Map();
  const track = (value) => {
    if (value === null || typeof value !== "object") return value;
    if (!proxies.has(value)) {
      read.set(value, new Set());
      proxies.set(value, new Proxy(value, {
        get(target, key, receiver) {
          read.get(target).add(key);
          return track(Reflect.get(target, key, receiver));
        },
        has(target, key) {
          read.get(target).add(key);
          return Reflect.has(target, key);
        },
        ownKeys(target) {
          const keys = Reflect.ownKeys(target);
          for (const key of keys) read.get(target).add(key);
          return keys;
        },
      }));
    }
    return proxies.get(value);
  };
  track(model).validate();

  const unknown = [];
  const walk = (value, path) => {
    if (value === null || typeof value !== "object") return;
    for (const [key, child] of Object.entries(value)) {
      const childPath = Array.isArray(value) ? `${path}[${key}]` : `${path}.${key}`;
      if (!Array.isArray(value) && !read.get(value)?.has(key)) unknown.push(childPath);
      else walk(child, childPath);
    }
  };
  walk(model, "");
  return unknown;
}

function readDocuments() {
  const documents = [];
  const files = readdirSync(manifestFolder).filter((name) => /\.ya?ml$/.test(name)).sort();
  if (files.length === 0) fail(manifestFolder, "no manifests (*.yaml) found");
  for (const file of files) {
    const parsed = YAML.parseAllDocuments(readFileSync(join(manifestFolder, file), "utf8"), {
      uniqueKeys: true,
      strict: true,
      prettyErrors: true,
    });
    for (const document of parsed) {
      for (const problem of [...document.errors, ...document.warnings]) fail(file, problem.message);
      const object = document.toJS();
      if (object !== null) documents.push({ file, object });
    }
  }
  return documents;
}

function validate({ file, object }) {
  const where = `${file} (${object?.kind ?? "no kind"})`;
  const Model = modelsByType[`${object?.apiVersion} ${object?.kind}`];
  if (!Model) {
    fail(where, `apiVersion ${object?.apiVersion} kind ${object?.kind} is none of ${Object.keys(modelsByType).join(", ")}`);
    return;
  }
  const model = new Model(object);
  try {
    model.validate();
  } catch (error) {
    fail(where, `not valid for its schema: ${error.message}`);
    return;
  }
  for (const path of unknownFields(model)) fail(where, `${path.slice(1)} is not a field of its schema`);
}

// "500m" -> 0.5, "128Mi" -> 134217728, 2 -> 2; NaN for anything else.
function quantity(value) {
  const units = { m: 1e-3, "": 1, k: 1e3, M: 1e6, G: 1e9, T: 1e12, Ki: 2 ** 10, Mi: 2 ** 20, Gi: 2 ** 30, Ti: 2 ** 40 };
  const match = /^([0-9]+(?:\.[0-9]+)?)([a-zA-Z]*)$/.exec(String(value));
  return match && match[2] in units ? Number(match[1]) * units[match[2]] : NaN;
}

const isSubset = (selector, labels) =>
  selector !== undefined && Object.entries(selector).every(([key, value]) => labels?.[key] === value);

// The option's value in an argument list ("--listen", "0.0.0.0:8707" or "--listen=0.0.0.0:8707").
function optionValue(args, name) {
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === name) return args[i + 1];
    if (args[i].startsWith(`${name}=`)) return args[i].slice(name.length + 1);
  }
  return undefined;
}

// How long a preStop hook pauses, in seconds: the sleep action, or an exec of sleep N; undefined otherwise.
function preStopSeconds(preStop) {
  if (preStop?.sleep) return preStop.sleep.seconds;
  const command = preStop?.exec?.command ?? [];
  if (command.length === 2 && /(^|\/)sleep$/.test(command[0]) && /^[0-9]+$/.test(command[1])) return Number(command[1]);
  return undefined;
}

// A Kubernetes object's desired state, under the field its API gives it.
const desired = (object) => object.spec;

function checkDeployment(deployment, where) {
  const wanted = desired(deployment);
  const pod = desired(wanted.template);
  const labels = wanted.template.metadata?.labels;
  if (wanted.replicas !== 2) fail(where, `replicas is ${wanted.replicas}, not 2`);
  if (!isSubset(wanted.selector.matchLabels, labels))
    fail(where, "the selector does not match the pod template's labels");
  if (pod.containers.length !== 1) fail(where, `${pod.containers.length} containers; the service is the only one`);
  const container = pod.containers[0];
  const at = `${where} container ${container.name}`;

  const security = container.securityContext ?? {};
  const runAsNonRoot = security.runAsNonRoot ?? pod.securityContext?.runAsNonRoot;
  const runAsUser = security.runAsUser ?? pod.securityContext?.runAsUser;
  if (runAsNonRoot !== true) fail(at, "runAsNonRoot is not true");
  if (!(Number.isInteger(runAsUser) && runAsUser > 0)) fail(at, `runAsUser is ${runAsUser}, not a user other than root`);
  if (security.readOnlyRootFilesystem !== true) fail(at, "readOnlyRootFilesystem is not true");
  if (security.allowPrivilegeEscalation !== false) fail(at, "allowPrivilegeEscalation is not false");
  if (!security.capabilities?.drop?.includes("ALL")) fail(at, "capabilities do not drop ALL");

  const ports = container.ports ?? [];
  const portNumber = (port) =>
    typeof port === "number" ? ports.find((p) => p.containerPort === port)?.containerPort
                             : ports.find((p) => p.name === port)?.containerPort;
  const args = container.args ?? [];
  const listen = optionValue(args, "--listen");
  const listenPort = /^0\.0\.0\.0:([0-9]+)$/.exec(listen ?? "")?.[1];
  if (listenPort === undefined) fail(at, `--listen is ${listen}; in a pod it must be 0.0.0.0:PORT`);
  else if (!ports.some((p) => p.containerPort === Number(listenPort)))
    fail(at, `it listens on ${listenPort}, a port the container does not declare`);
  for (const probe of ["readinessProbe", "livenessProbe"]) {
    const httpGet = container[probe]?.httpGet;
    if (httpGet?.path !== "/health") fail(at, `${probe} does not ask for /health`);
    else if (listenPort !== undefined && portNumber(httpGet.port) !== Number(listenPort))
      fail(at, `${probe} asks port ${httpGet.port}, which is not the port it listens on`);
  }

  for (const resource of ["cpu", "memory"]) {
    const request = quantity(container.resources?.requests?.[resource]);
    const limit = quantity(container.resources?.limits?.[resource]);
    if (Number.isNaN(request)) fail(at, `no ${resource} request`);
    if (Number.isNaN(limit)) fail(at, `no ${resource} limit`);
    if (request > limit) fail(at, `the ${resource} request is over its limit`);
  }

  const pause = preStopSeconds(container.lifecycle?.preStop);
  if (pause === undefined || pause <= 0) fail(at, "no preStop pause (sleep) before SIGTERM");
  const deadlineMs = Number(optionValue(args, "--request-deadline-ms") ?? kDefaultRequestDeadlineMs);
  const needed = (pause ?? 0) + Math.ceil(deadlineMs / 1000) + kShutdownAllowanceSeconds;
  const grace = pod.terminationGracePeriodSeconds ?? 30;
  if (grace < needed)
    fail(where, `terminationGracePeriodSeconds ${grace} does not cover the preStop pause and the drain (${needed} s)`);
}

function checkFleet(byKind) {
  const deployment = byKind.Deployment?.object;
  if (!deployment) return;
  const where = `${byKind.Deployment.file} (Deployment)`;
  checkDeployment(deployment, where);
  const pod = desired(deployment).template;
  const container = desired(pod).containers[0];

  const service = byKind.Service;
  if (service) {
    const at = `${service.file} (Service)`;
    const routing = desired(service.object);
    if (!isSubset(routing.selector, pod.metadata?.labels)) fail(at, "its selector does not match the pods");
    for (const port of routing.ports) {
      const target = port.targetPort ?? port.port;
      const known = (container.ports ?? []).some((p) => p.name === target || p.containerPort === target);
      if (!known) fail(at, `targetPort ${target} is not a port of the container`);
    }
  }

  const autoscaler = byKind.HorizontalPodAutoscaler;
  if (autoscaler) {
    const at = `${autoscaler.file} (HorizontalPodAutoscaler)`;
    const scaling = desired(autoscaler.object);
    const target = scaling.scaleTargetRef;
    if (target.apiVersion !== "apps/v1" || target.kind !== "Deployment" || target.name !== deployment.metadata.name)
      fail(at, `scales ${target.kind} ${target.name}, not the Deployment ${deployment.metadata.name}`);
    if (!(scaling.metrics ?? []).some((m) => m.type === "Resource" && m.resource?.name === "cpu"))
      fail(at, "does not scale on CPU");
    if (!((scaling.minReplicas ?? 1) >= 2)) fail(at, "minReplicas is under 2: a fleet must be able to lose a replica");
  }

  const budget = byKind.PodDisruptionBudget;
  if (budget) {
    const at = `${budget.file} (PodDisruptionBudget)`;
    const disruptions = desired(budget.object);
    if (!isSubset(disruptions.selector?.matchLabels, pod.metadata?.labels)) fail(at, "its selector does not match the pods");
    const minReplicas = autoscaler ? desired(autoscaler.object).minReplicas : undefined;
    const replicas = Math.min(desired(deployment).replicas, minReplicas ?? Infinity);
    const { minAvailable } = disruptions;
    if (typeof minAvailable !== "number" || minAvailable < 1 || minAvailable >= replicas)
      fail(at, `minAvailable ${minAvailable}: at least one pod must stay, and one must be free to go`);
  }
}

function main() {
  const documents = readDocuments();
  documents.forEach(validate);
  const byKind = {};
  for (const document of documents) {
    const kind = document.object?.kind;
    if (byKind[kind]) fail(document.file, `a second ${kind}`);
    byKind[kind] = document;
  }
  for (const kind of ["Deployment", "Service", "HorizontalPodAutoscaler", "PodDisruptionBudget"]) {
    if (!byKind[kind]) fail(manifestFolder, `no ${kind}`);
  }
  if (failures.length === 0) checkFleet(byKind);

  for (const failure of failures) console.error(`FAIL ${failure}`);
  if (failures.length > 0) process.exit(1);
  console.log(`${documents.length} manifests valid for their Kubernetes schemas; the fleet's rules hold`);
}

main();
