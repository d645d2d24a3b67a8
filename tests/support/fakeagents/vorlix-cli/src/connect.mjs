// The fake CLI's Codex connection: asks Codex for its bundled models through the tooling spawn
// it is given and writes them as the catalogue, with a config.toml and a log of the call.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export function connectionPaths({ home, codexHome } = {}) {
  const folder = codexHome ?? home;
  return { codexConfig: join(folder, 'config.toml'), codexCatalog: join(folder, 'vorlix-models.json') };
}

export async function connect(options) {
  if (options.target !== 'codex') throw new Error(`unsupported target ${options.target}`);
  const paths = connectionPaths(options);
  const result = options.spawn('codex', ['--version'], { encoding: 'utf8' });
  if (result.error) throw result.error;
  if (result.status !== 0) throw new Error(`codex exited with ${result.status}`);
  const bundled = JSON.parse(result.stdout);
  mkdirSync(options.codexHome ?? options.home, { recursive: true });
  writeFileSync(join(options.home, 'connect-log.json'), JSON.stringify({
    target: options.target,
    session: options.session,
    skipToolCheck: options.skipToolCheck,
    skipCheck: options.skipCheck,
  }));
  writeFileSync(paths.codexConfig, `model_provider = "vorlix"\nbase_url = "${options.session.baseUrl}/api/v1"\n`);
  writeFileSync(paths.codexCatalog, JSON.stringify({ models: bundled.models }, null, 2));
  options.stdout?.write('connected\n');
}
