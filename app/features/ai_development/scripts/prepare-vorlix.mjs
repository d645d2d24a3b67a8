// Signs the Vorlix CLI in for one user in one organisation, fetches the organisation's model
// catalogues and writes the credential helper that agents run for the session token.
// Arguments: CLI package folder, profile folder, private session home, origin, user id,
// organisation id. The last line printed is the JSON result.
import { writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [cliPackage, profile, privateHome, originArgument, expectedUser, expectedOrg] = process.argv.slice(2);
const KNOWN_CODES = ['account_mismatch', 'org_mismatch', 'authorization_expired', 'node_version', 'no_models'];
// Device flows that name no usable interval are polled at the flow's customary pace.
const DEFAULT_INTERVAL_SECONDS = 5;
const REQUEST_LIMIT_MS = 15000;

class SetupError extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

const trimSlashes = (text) => String(text ?? '').replace(/\/+$/, '');
const origin = trimSlashes(originArgument);
const moduleUrl = (name) => pathToFileURL(join(cliPackage, 'src', name)).href;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function checkNode() {
  const [major, minor] = process.versions.node.split('.').map(Number);
  if (major < 22 || (major === 22 && minor < 13)) throw new SetupError('node_version');
}

function matches(session) {
  return Boolean(session && session.token) && trimSlashes(session.baseUrl) === origin &&
    session.user?.id === expectedUser && session.org?.id === expectedOrg;
}

async function main() {
  checkNode();
  const auth = await import(moduleUrl('auth.mjs'));
  const http = await import(moduleUrl('http.mjs'));
  const request = (path, options = {}) =>
    http.requestJson(origin, path, { ...options, signal: AbortSignal.timeout(REQUEST_LIMIT_MS) });

  async function sessionOf(home) {
    let session;
    try {
      session = await auth.loadSession(home);
    } catch {
      return null;
    }
    if (!matches(session)) return null;
    try {
      const reply = await request('/api/cli/session', { method: 'GET', token: session.token });
      return reply?.user?.id === expectedUser && reply?.org?.id === expectedOrg ? session : null;
    } catch (error) {
      if (error?.status === 401) return null;
      throw error;
    }
  }

  let home = privateHome;
  let session = await sessionOf(privateHome);
  if (!session) {
    session = await sessionOf(undefined);
    if (session) home = undefined;
  }

  if (!session) {
    home = privateHome;
    const start = await request('/api/cli/auth/start', {
      method: 'POST',
      body: JSON.stringify({
        client_name: 'Vorlix Desktop',
        token_name: 'Vorlix Desktop AI Development',
        token_description: 'Created by Vorlix Desktop for local AI Development.',
        expected_user_id: expectedUser,
        expected_org_id: expectedOrg,
        return_to_label: 'Vorlix Desktop',
        next_command: 'Return to AI Development',
      }),
    });
    const verification = start?.verification_uri_complete;
    let verificationOrigin;
    try {
      verificationOrigin = new URL(verification).origin;
    } catch {
      throw new SetupError('invalid_auth_origin');
    }
    if (verificationOrigin !== new URL(origin).origin) throw new SetupError('invalid_auth_origin');
    process.stdout.write(`vorlix-authorize ${start.user_code ?? ''}\n`);
    await auth.openBrowser(verification);

    const interval = Number(start.interval);
    const waitMs = (Number.isFinite(interval) && interval > 0 ? interval : DEFAULT_INTERVAL_SECONDS) * 1000;
    const deadline = Date.now() + Number(start.expires_in) * 1000;
    while (Date.now() < deadline) {
      await sleep(waitMs);
      const poll = await request('/api/cli/auth/poll', {
        method: 'POST',
        body: JSON.stringify({ device_code: start.device_code }),
      });
      if (poll?.status !== 'approved' || !poll?.token) continue;
      process.stdout.write('vorlix-verifying\n');
      const reply = await request('/api/cli/session', { method: 'GET', token: poll.token });
      if (reply?.user?.id !== expectedUser) throw new SetupError('account_mismatch');
      if (reply?.org?.id !== expectedOrg) throw new SetupError('org_mismatch');
      session = { baseUrl: origin, token: poll.token, user: reply.user, org: reply.org };
      await auth.saveSession(session, privateHome);
      break;
    }
    if (!session) throw new SetupError('authorization_expired');
  }

  const catalogue = async (runtime) => {
    const reply = await request(`/api/cli/models?runtime=${runtime}`, { method: 'GET', token: session.token });
    const models = {};
    const ids = [];
    for (const model of Array.isArray(reply?.models) ? reply.models : []) {
      if (model?.family !== runtime || typeof model?.id !== 'string' || model.id === '') continue;
      if (Object.hasOwn(models, model.id)) continue;
      const name = typeof model.display_name === 'string' && model.display_name !== '' ? model.display_name : model.id;
      models[model.id] = name;
      ids.push(model.id);
    }
    const fallback = ids.length > 0 ? ids[0] : null;
    const defaultModel = ids.includes(reply?.default_model) ? reply.default_model : fallback;
    return { models, defaultModel };
  };
  const [codex, claude] = await Promise.all([catalogue('codex'), catalogue('claude')]);
  if (codex.defaultModel === null && claude.defaultModel === null) throw new SetupError('no_models');

  const credential = join(profile, 'vorlix-task-credential.mjs');
  const helper = `// Prints the Vorlix CLI session token for a coding agent.
const fail = () => {
  process.stderr.write('Vorlix CLI session unavailable. Reconnect and retry.\\n');
  process.exitCode = 1;
};
try {
  const { loadSession } = await import(${JSON.stringify(moduleUrl('auth.mjs'))});
  const session = await loadSession(${home === undefined ? 'undefined' : JSON.stringify(home)});
  const baseUrl = String(session?.baseUrl ?? '').replace(/\\/+$/, '');
  if (!session?.token || baseUrl !== ${JSON.stringify(origin)} ||
      session?.user?.id !== ${JSON.stringify(expectedUser)} || session?.org?.id !== ${JSON.stringify(expectedOrg)}) {
    fail();
  } else {
    process.stdout.write(String(session.token));
  }
} catch {
  fail();
}
`;
  writeFileSync(credential, helper, { mode: 0o600 });
  chmodSync(credential, 0o600);

  process.stdout.write(JSON.stringify({
    credential,
    codexModels: codex.models,
    claudeModels: claude.models,
    codexDefault: codex.defaultModel,
    claudeDefault: claude.defaultModel,
  }) + '\n');
}

try {
  await main();
} catch (error) {
  const code = KNOWN_CODES.includes(error?.code) ? error.code : 'setup_failed';
  process.stdout.write(JSON.stringify({ error: code }) + '\n');
  process.exitCode = 1;
}
