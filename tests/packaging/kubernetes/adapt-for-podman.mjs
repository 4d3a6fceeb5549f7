// The shipped Deployment (packaging/kubernetes/deployment.yaml) turned into what `podman kube play` of podman
// 4.3 runs as the cluster would, one manifest per replica, for the container test. Only what podman takes
// differently changes; the shipped files stay as a cluster wants them:
//  - podman plays one pod per Deployment whatever its replicas, so each replica is a Deployment of its own,
//    named NAME-1, NAME-2, ... with one replica;
//  - podman publishes every containerPort on the host, where the replicas' ports would clash: the ports
//    go, and the test reaches each pod at its own address;
//  - podman takes a probe's named port as port 0, and runs an httpGet probe as curl inside the container,
//    which the image does not have: each httpGet probe becomes an exec probe that asks the same path and
//    port with bash's /dev/tcp. podman joins an exec probe's words into one shell line, so the script
//    goes quoted as one word after bash -c;
//  - the image is the one the test built.
// Everything else (security context, resources, arguments, the grace period and the preStop pause, which
// podman 4.3 does not run) is left as shipped. Prints what the test needs, a line each: "port PORT" (where the
// service listens), "grace SECONDS" (the pods' termination grace period), then "pod FILE POD CONTAINER" for
// each replica: the file written and the pod's and the container's names as podman gives them.
//
//   node adapt-for-podman.mjs NPM_FOLDER DEPLOYMENT OUT_FOLDER IMAGE
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const [npmFolder, deploymentFile, outFolder, image] = process.argv.slice(2);
if (!npmFolder || !deploymentFile || !outFolder || !image) {
  console.error("usage: node adapt-for-podman.mjs NPM_FOLDER DEPLOYMENT OUT_FOLDER IMAGE");
  process.exit(2);
}
const require = createRequire(resolve(npmFolder, "package.json"));
const YAML = require("yaml");

const text = readFileSync(deploymentFile, "utf8");
const shipped = YAML.parse(text, { uniqueKeys: true });
if (shipped?.kind !== "Deployment") throw new Error(`${deploymentFile} holds no Deployment`);
const pod = shipped.spec.template.spec;
if (pod.containers.length !== 1) throw new Error(`${deploymentFile}: one container expected`);
const container = pod.containers[0];

// The named ports of the container, to put numbers where probes name them.
const portsByName = new Map((container.ports ?? []).map((port) => [port.name, port.containerPort]));
const portNumber = (port) => {
  if (typeof port === "number") return port;
  if (!portsByName.has(port)) throw new Error(`${deploymentFile}: a probe names port "${port}", which is not declared`);
  return portsByName.get(port);
};
const listenPort = portsByName.get("http") ?? container.ports?.[0]?.containerPort;

// Single quotes around the whole script, which holds none of its own.
const quoted = (script) => {
  if (script.includes("'")) throw new Error(`cannot quote ${script}`);
  return `'${script}'`;
};
const execProbe = (probe) => {
  const { httpGet, ...rest } = probe;
  if (!httpGet) return probe;
  const port = portNumber(httpGet.port);
  // A 200 status line, as the kubelet wants any 2xx or 3xx; HTTP/1.0 so the service closes after answering.
  const script =
    `exec 3<>/dev/tcp/127.0.0.1/${port} && printf "GET ${httpGet.path} HTTP/1.0\\r\\n\\r\\n" >&3 && ` +
    `head -n 1 <&3 | grep -q "^HTTP/1.[01] [23]"`;
  return { ...rest, exec: { command: ["/bin/bash", "-c", quoted(script)] } };
};

const replicas = shipped.spec.replicas ?? 1;
const pods = [];
for (let i = 1; i <= replicas; ++i) {
  const copy = YAML.parse(text);
  const name = `${shipped.metadata.name}-${i}`;
  copy.metadata.name = name;
  copy.spec.replicas = 1;
  const target = copy.spec.template.spec.containers[0];
  target.image = image;
  delete target.ports;
  for (const key of ["readinessProbe", "livenessProbe", "startupProbe"]) {
    if (target[key]) target[key] = execProbe(target[key]);
  }
  const file = join(outFolder, `${name}.yaml`);
  writeFileSync(file, YAML.stringify(copy));
  pods.push({ file, pod: `${name}-pod-0`, container: `${name}-pod-0-${target.name}` });
}
const lines = [`port ${listenPort}`, `grace ${pod.terminationGracePeriodSeconds ?? 30}`];
for (const { file, pod: podName, container: containerName } of pods) lines.push(`pod ${file} ${podName} ${containerName}`);
process.stdout.write(`${lines.join("\n")}\n`);
