// The API-key provider catalogue as the pages use it: one shared fetch per
// window, lookups, the hosting table and the merge of a key's detection into
// the editor's values.

import { useEffect, useState } from 'react';
import { api } from '@/bridge';
import type { FormValues } from './schemas';

export interface Variant {
  id: string;
  label: string;
  plan: 'payg' | 'coding';
  anthropic: string | null;
  chat: string | null;
  responses: string | null;
  env: string | null;
  note: string | null;
}

export interface Provider {
  id: string;
  label: string;
  env: string | null;
  prefixes: string[];
  variants: Variant[];
}

export interface Detected {
  provider: string;
  variant: string | null;
}

let shared: Promise<Provider[]> | null = null;
let loaded: Provider[] = [];

/** Starts the one catalogue call of the window, or joins it; a failed call is forgotten. */
export function loadCatalogue(): Promise<Provider[]> {
  if (!shared) {
    shared = (api.apiKeyProviders() as Promise<Provider[]>).then(
      (list) => (loaded = Array.isArray(list) ? list : []),
      (e: unknown) => {
        shared = null;
        throw e;
      },
    );
  }
  return shared;
}

/** The catalogue, empty until it has arrived; failures are ignored. */
export function useProviderCatalogue(): Provider[] {
  const [list, setList] = useState<Provider[]>(loaded);
  useEffect(() => {
    let live = true;
    loadCatalogue().then(
      (l) => live && setList(l),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return list;
}

/** The provider a stored text names: its id equals the text trimmed and lower-cased. */
export function findProvider(list: readonly Provider[], text: string | null | undefined): Provider | undefined {
  const key = (text ?? '').trim().toLowerCase();
  if (!key) return undefined;
  return list.find((p) => p.id === key);
}

/** The provider's variant with that id, else its first one. */
export function variantOf(p: Provider | undefined, id: string | null | undefined): Variant | undefined {
  if (!p) return undefined;
  return p.variants.find((v) => v.id === id) ?? p.variants[0];
}

/** The OpenAI-style endpoint of a variant: Responses, else Chat Completions. */
export function openaiEndpoint(v: Variant | undefined): string | null {
  return v?.responses ?? v?.chat ?? null;
}

/** The conventional variable name: the variant's, else the provider's. */
export function conventionalEnv(p: Provider | undefined, v: Variant | undefined): string | null {
  return v?.env ?? p?.env ?? null;
}

export interface Hosting {
  name: string;
  officialHost: string;
  apiPath: string;
  example: string;
}

/** Providers whose tokens may belong to a self-hosted server. */
export const HOSTING: Record<string, Hosting> = {
  gitlab: { name: 'GitLab', officialHost: 'gitlab.com', apiPath: '/api/v4', example: 'https://gitlab.example.com' },
  github: {
    name: 'GitHub Enterprise',
    officialHost: 'github.com',
    apiPath: '/api/v3',
    example: 'https://github.example.com',
  },
};

export const hostingOf = (provider: string): Hosting | undefined => HOSTING[provider.trim().toLowerCase()];

/**
 * The form after a detection answer: a provider the user chose by hand (set,
 * and not the previous detection's) stays with its variant; otherwise the
 * detected provider and variant are taken, except that a variant the user
 * chose stays while the provider does not change.
 */
export function mergeDetection(values: FormValues, previous: Detected | null, found: Detected | null): FormValues {
  if (!found) return values;
  const provider = values.provider ?? '';
  const variant = values.variant ?? '';
  if (provider !== '' && provider !== (previous?.provider ?? '')) return values;
  const userVariant = variant !== '' && variant !== (previous?.variant ?? '');
  const keepVariant = userVariant && provider === found.provider;
  return { ...values, provider: found.provider, variant: keepVariant ? variant : (found.variant ?? '') };
}
