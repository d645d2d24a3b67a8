// Connects the Vorlix CLI session to Codex and rewrites the Codex model catalogue so that every
// model introduces itself as the Vorlix AI Development assistant.
// Arguments: CLI package folder, profile folder, origin, Codex executable, JSON list of the
// leading arguments of the Codex executable, credential helper. Prints the catalogue's path.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [cliPackage, profile, origin, codex, leadingJson, credential] = process.argv.slice(2);
const leading = JSON.parse(leadingJson);
const { connect, connectionPaths } = await import(pathToFileURL(join(cliPackage, 'src', 'connect.mjs')).href);

const token = execFileSync(process.execPath, [credential], { encoding: 'utf8', timeout: 5000 });

await connect({
  target: 'codex',
  session: { baseUrl: origin, token },
  home: profile,
  codexHome: profile,
  skipToolCheck: true,
  skipCheck: true,
  stdout: { write() { return true; } },
  spawn: (_command, _args, options = {}) =>
    spawnSync(codex, [...leading, 'debug', 'models', '--bundled'], { ...options, shell: false, timeout: 8000 }),
});

const { codexCatalog } = connectionPaths({ home: profile, codexHome: profile });
const catalog = JSON.parse(readFileSync(codexCatalog, 'utf8'));

const identity = (name) =>
  'You are the Vorlix AI Development assistant (Vorlix AI 开发助手). ' +
  `The Vorlix Gateway serves this session using the ${name} model. ` +
  'When asked who you are, answer with the Vorlix AI Development assistant name. ' +
  'Codex is the local execution engine, and Vorlix provides the gateway, not the underlying model weights.';
const codexSentence = /^You are Codex\b[^\n]*?\.(?=\s|$)\s*/;
const rewrite = (text, name) => `${identity(name)}\n\n${text.replace(codexSentence, '')}`;

for (const model of Array.isArray(catalog?.models) ? catalog.models : []) {
  if (!model || typeof model !== 'object') continue;
  const name = model.display_name || model.slug;
  if (typeof model.base_instructions === 'string') model.base_instructions = rewrite(model.base_instructions, name);
  const messages = model.model_messages;
  if (messages && typeof messages === 'object' && typeof messages.instructions_template === 'string') {
    messages.instructions_template = rewrite(messages.instructions_template, name);
  }
}

writeFileSync(codexCatalog, JSON.stringify(catalog), { mode: 0o600 });
chmodSync(codexCatalog, 0o600);
process.stdout.write(`${codexCatalog}\n`);
