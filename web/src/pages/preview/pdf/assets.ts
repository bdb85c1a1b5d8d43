// The PDF renderer's auxiliary data (character maps, standard fonts, image
// decoders), served from the application's own assets: the renderer's worker
// fetches nothing itself, and every file is a plain asset of the build (never
// a data: URL, which the page's connect-src would refuse).

export type AssetKind = 'cMapUrl' | 'standardFontDataUrl' | 'wasmUrl';
export type AssetTable = Record<AssetKind, ReadonlyMap<string, string>>;

type Globbed = Record<string, string>;

/** File name (last path segment) → the asset's address. */
function byFileName(found: Globbed): ReadonlyMap<string, string> {
  return new Map(Object.entries(found).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1), url]));
}

// The glob options must stay literal: the build reads them from the call itself.
export const PDF_ASSETS: AssetTable = {
  cMapUrl: byFileName(import.meta.glob<string>('../../../../node_modules/pdfjs-dist/cmaps/*.bcmap', { query: '?url', import: 'default', eager: true })),
  standardFontDataUrl: byFileName(
    import.meta.glob<string>('../../../../node_modules/pdfjs-dist/standard_fonts/*.{pfb,ttf}', { query: '?url', import: 'default', eager: true }),
  ),
  wasmUrl: byFileName(
    import.meta.glob<string>(
      ['../../../../node_modules/pdfjs-dist/wasm/openjpeg.wasm', '../../../../node_modules/pdfjs-dist/wasm/jbig2.wasm'],
      { query: '?url', import: 'default', eager: true },
    ),
  ),
};

async function readBytes(url: string): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(String(response.status));
  return new Uint8Array(await response.arrayBuffer());
}

/** The bytes of one auxiliary file, or a failure the renderer reports. */
export async function fetchAsset(
  table: AssetTable,
  kind: string,
  filename: string,
  read: (url: string) => Promise<Uint8Array> = readBytes,
): Promise<Uint8Array> {
  const url = (table as Record<string, ReadonlyMap<string, string> | undefined>)[kind]?.get(filename);
  if (url === undefined) throw new Error(`没有内置 ${filename}`);
  try {
    return await read(url);
  } catch {
    throw new Error(`读取 ${filename} 失败`);
  }
}

/**
 * The renderer's data factory: it constructs it with its own base addresses,
 * which stay unused; every request is looked up in the table.
 */
export class AssetDataLoader {
  constructor(_options?: unknown) {}

  fetch({ kind, filename }: { kind: string; filename: string }): Promise<Uint8Array> {
    return fetchAsset(PDF_ASSETS, kind, filename);
  }
}
