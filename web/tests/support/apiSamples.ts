// Sample calls of every method of `api`, derived from the methods' own
// TypeScript parameter types by the compiler, so a method added to the bridge
// is checked without anyone writing its arguments down.
//
// Two calls per method:
//  - full: every parameter (and every property of an object parameter) is
//    given a value of its declared type, never null;
//  - least: what a caller may leave out is left out, and what may be null is
//    null — the path of the bridge's null substitution.
// Values: for a text, the name of its parameter (or property), so a value
// that lands under another argument's key shows; the first member of a
// choice of texts; 1 for a number, true for a boolean, one element for a list, an object with its
// declared properties (none for a plain record type), a one-byte Uint8Array.

import { fileURLToPath } from 'node:url';
import ts from 'typescript';

export type Variant = 'full' | 'least';

export interface MethodSamples {
  method: string;
  /** The parameters' names, and the properties' of object parameters. */
  names: string[];
  full: unknown[];
  least: unknown[];
}

const API_FILE = fileURLToPath(new URL('../../src/bridge/api.ts', import.meta.url));

const OPTIONS: ts.CompilerOptions = {
  strict: true,
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  // No DOM: no parameter type uses it, and it is most of the compile time.
  // A parameter type the program cannot see reads as `any` and fails below.
  lib: ['lib.es2023.d.ts'],
  types: [],
  noEmit: true,
  skipLibCheck: true,
};

const NULLISH = ts.TypeFlags.Null | ts.TypeFlags.Undefined;

export function apiSamples(): MethodSamples[] {
  const program = ts.createProgram([API_FILE], OPTIONS);
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(API_FILE);
  if (!source) throw new Error(`cannot read ${API_FILE}`);

  let apiNode: ts.Identifier | undefined;
  source.forEachChild(function find(node) {
    if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.name.text === 'api') apiNode = node.name;
    else node.forEachChild(find);
  });
  if (!apiNode) throw new Error('api.ts declares no `api`');
  const at: ts.Node = apiNode;
  const typeOf = (symbol: ts.Symbol) => checker.getTypeOfSymbolAtLocation(symbol, at);

  function sample(type: ts.Type, variant: Variant, name: string): unknown {
    if (type.isUnion()) {
      const rest = type.types.filter((t) => (t.flags & NULLISH) === 0);
      if (variant === 'least' && rest.length < type.types.length) {
        return type.types.some((t) => t.flags & ts.TypeFlags.Undefined) ? undefined : null;
      }
      // `boolean` is the union of its two literals.
      if (rest.every((t) => t.flags & ts.TypeFlags.BooleanLiteral)) return true;
      const first = rest[0];
      if (!first) throw new Error(`no value for ${checker.typeToString(type)}`);
      return sample(first, variant, name);
    }
    if (type.isStringLiteral()) return type.value;
    if (type.flags & ts.TypeFlags.String) return name;
    if (type.flags & ts.TypeFlags.Number) return 1;
    if (type.flags & (ts.TypeFlags.Boolean | ts.TypeFlags.BooleanLiteral)) return true;
    if (checker.isArrayType(type)) {
      const element = checker.getTypeArguments(type as ts.TypeReference)[0];
      if (!element) throw new Error(`no element type in ${checker.typeToString(type)}`);
      return [sample(element, variant, name)];
    }
    if (type.getSymbol()?.getName() === 'Uint8Array') return new Uint8Array([1]);
    if (type.flags & ts.TypeFlags.Object) {
      const out: Record<string, unknown> = {};
      for (const property of type.getProperties()) {
        const optional = (property.flags & ts.SymbolFlags.Optional) !== 0;
        if (variant === 'least' && optional) continue;
        out[property.getName()] = sample(typeOf(property), variant, property.getName());
      }
      return out;
    }
    throw new Error(`no value for ${checker.typeToString(type)}`);
  }

  function call(signature: ts.Signature, variant: Variant): unknown[] {
    const args = signature.getParameters().map((p) => sample(typeOf(p), variant, p.getName()));
    // Left-out trailing parameters are not passed at all.
    while (args.length > 0 && args[args.length - 1] === undefined) args.pop();
    return args;
  }

  return checker
    .getTypeAtLocation(at)
    .getProperties()
    .map((method) => {
      const signature = typeOf(method).getCallSignatures()[0];
      if (!signature) throw new Error(`api.${method.getName()} is not a function`);
      const names = signature.getParameters().flatMap((p) => [
        p.getName(),
        ...(typeOf(p).flags & ts.TypeFlags.Object ? typeOf(p).getProperties().map((q) => q.getName()) : []),
      ]);
      return {
        method: method.getName(),
        names,
        full: call(signature, 'full'),
        least: call(signature, 'least'),
      };
    });
}
