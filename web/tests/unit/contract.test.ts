// The bridge against the back end's command table: every method of `api`
// sends a command the table has, with the argument keys and JSON types the
// command declares, and every command of the table has a method.
//
// The table is commands.json, which the build writes with
// `torvanel-cmd --commands` (ctest hands its path in ZQ_COMMANDS_JSON; by
// hand the test reads ../build/commands.json). Each method is called twice,
// with the samples tests/support/apiSamples.ts derives from its parameter
// types: once with everything given, once with everything left out or null
// that its signature allows. Texts are sent as their parameters' names, so a
// parameter sent under another parameter's key shows too.

import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api } from '../../src/bridge/api';
import { ipcTransport, setTransport } from '../../src/bridge/transport';
import { apiSamples, type Variant } from '../support/apiSamples';
import { createStubTransport } from '../support/stubTransport';

interface ArgDecl {
  key: string;
  type: 'text' | 'boolean' | 'u64' | 'i32' | 'i64' | 'texts' | 'any' | 'record';
  optional: boolean;
  keys?: string[];
}
interface CommandDecl {
  name: string;
  runs: string;
  args: ArgDecl[];
}

function readTable(): CommandDecl[] {
  const path =
    process.env.ZQ_COMMANDS_JSON ?? fileURLToPath(new URL('../../../build/commands.json', import.meta.url));
  if (!existsSync(path)) {
    throw new Error(
      `${path} is missing: the contract test reads the command table the driver writes. ` +
        'Build it from the source root with `ninja -C build commands_json` (part of every full build), ' +
        'or point ZQ_COMMANDS_JSON at it.',
    );
  }
  return JSON.parse(readFileSync(path, 'utf8')) as CommandDecl[];
}

const table = new Map(readTable().map((c) => [c.name, c]));

// Commands without a method, each with the reason. None so far.
const NO_METHOD: Record<string, string> = {};

/**
 * The method a command has: its name in camelCase, except that ssh_agent_ and
 * ssh_confirm_ drop their ssh_, update_settings_cmd is updateSettings and
 * webapp_ becomes webApp.
 */
function methodName(command: string): string {
  const name = command
    .replace(/^ssh_(agent|confirm)_/, '$1_')
    .replace(/^update_settings_cmd$/, 'update_settings')
    .replace(/^webapp_/, 'web_app_');
  return name.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
}

const isInteger = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v);

// The JSON each argument type reads, as the dispatcher's readers take it.
const FITS: Record<Exclude<ArgDecl['type'], 'record'>, (v: unknown) => boolean> = {
  text: (v) => typeof v === 'string',
  boolean: (v) => typeof v === 'boolean',
  u64: (v) => isInteger(v) && v >= 0,
  i32: (v) => isInteger(v) && v >= -(2 ** 31) && v < 2 ** 31,
  i64: isInteger,
  texts: (v) => Array.isArray(v) && v.every((t) => typeof t === 'string'),
  any: () => true,
};

/** Why `value` cannot be the argument `decl` declares, or null when it can. */
function typeFault(decl: ArgDecl, value: unknown): string | null {
  if (value === null) {
    // The dispatcher reads null as absent, except for a free JSON value.
    return decl.optional || decl.type === 'any' ? null : 'null for a required argument';
  }
  if (decl.type !== 'record') return FITS[decl.type](value) ? null : `${JSON.stringify(value)} is not ${decl.type}`;
  // A record's reader decides its shape; only its defined keys can be checked.
  if (!decl.keys) return null;
  if (typeof value !== 'object' || Array.isArray(value)) return `${JSON.stringify(value)} is not an object`;
  const unknown = Object.keys(value).filter((k) => !decl.keys!.includes(k));
  return unknown.length > 0 ? `keys ${unknown.join(', ')} not among ${decl.keys.join(', ')}` : null;
}

/**
 * Every way one call departs from its command's declaration. `names` are the
 * method's parameter names, which the samples send as their texts: a text
 * under a key that is another parameter's name is a parameter sent under the
 * wrong key.
 */
function faults(
  command: CommandDecl,
  names: string[],
  args: Record<string, unknown> | undefined,
  bytes: unknown,
): string[] {
  if (bytes !== undefined) {
    // A byte payload reaches only a command that declares no JSON argument.
    const out = command.args.length > 0 ? [`a byte body, but ${command.name} declares JSON arguments`] : [];
    return args === undefined ? out : [...out, 'both a byte body and JSON arguments'];
  }
  // What the wire carries: a key whose value is undefined is not sent.
  const sent = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
  const out: string[] = [];
  for (const key of Object.keys(sent)) {
    if (!command.args.some((a) => a.key === key)) out.push(`unknown key ${key}`);
  }
  for (const decl of command.args) {
    if (!(decl.key in sent)) {
      if (!decl.optional) out.push(`required key ${decl.key} missing`);
      continue;
    }
    const value = sent[decl.key];
    const fault = typeFault(decl, value);
    if (fault) out.push(`${decl.key}: ${fault}`);
    else if (typeof value === 'string' && value !== decl.key && names.includes(value))
      out.push(`${decl.key} carries the parameter ${value}`);
  }
  return out;
}

const samples = apiSamples();
const stub = createStubTransport();

beforeAll(() => void setTransport(stub));
afterAll(() => void setTransport(ipcTransport));

async function send(method: string, args: unknown[]) {
  stub.calls.length = 0;
  await (api as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method]!(...args);
  expect(stub.calls, `${method} sends one command`).toHaveLength(1);
  return stub.calls[0]!;
}

describe('the bridge against the command table', () => {
  it('derives samples for exactly the methods of api', () => {
    expect(samples.map((s) => s.method).sort()).toEqual(Object.keys(api).sort());
  });

  describe.each(samples)('$method', (s) => {
    it.each<Variant>(['full', 'least'])('sends a declared command with its declared arguments (%s)', async (variant) => {
      const call = await send(s.method, s[variant]);
      const command = table.get(call.command);
      expect(command, `${call.command} is not in the command table`).toBeDefined();
      const found = faults(command!, s.names, call.args, call.bytes);
      expect(found.join('; '), `${s.method}(${JSON.stringify(s[variant])})`).toBe('');
    });
  });

  it('has exactly one method, named after it, for every command of the table', async () => {
    const methodsOf = new Map<string, string[]>();
    for (const s of samples) {
      const { command } = await send(s.method, s.full);
      methodsOf.set(command, [...(methodsOf.get(command) ?? []), s.method]);
    }
    const missing = [...table.keys()].filter((name) => !methodsOf.has(name) && !(name in NO_METHOD));
    expect(missing, 'commands without a method').toEqual([]);
    expect([...methodsOf.values()].filter((m) => m.length > 1), 'methods sharing a command').toEqual([]);
    const misnamed = [...methodsOf].flatMap(([command, methods]) =>
      methods.filter((m) => m !== methodName(command)).map((m) => `${m} sends ${command}`),
    );
    expect(misnamed, 'methods not named after their command').toEqual([]);
    // An exception stays listed only while it is one.
    const stale = Object.keys(NO_METHOD).filter((name) => !table.has(name) || methodsOf.has(name));
    expect(stale, 'stale exceptions').toEqual([]);
  });
});
