import type { LucideIcon } from 'lucide-react';
import {
  File,
  FileArchive,
  FileAudio,
  FileCode,
  FileImage,
  FileSpreadsheet,
  FileText,
  FileVideo,
  Presentation,
} from 'lucide-react';
import { cx } from '@/lib/cx';
import { fileCategory, fileTypeIcon, type FileTypeGlyph } from '@/lib/files';
import { toneStyle } from '@/lib/tones';

const GLYPHS: Record<FileTypeGlyph, LucideIcon> = {
  image: FileImage,
  video: FileVideo,
  audio: FileAudio,
  spreadsheet: FileSpreadsheet,
  text: FileText,
  presentation: Presentation,
  archive: FileArchive,
  code: FileCode,
  file: File,
};

/** The glyph component of a MIME type. */
export function fileTypeGlyph(mime: string | null | undefined): LucideIcon {
  return GLYPHS[fileTypeIcon(mime)];
}

const SIZES = { sm: { box: 28, radius: 8, icon: 16 }, md: { box: 36, radius: 10, icon: 16 }, lg: { box: 48, radius: 14, icon: 24 } };

/** A rounded square in the file category's tone with the MIME type's glyph. */
export function FileTypeTile({
  mime,
  category,
  size = 'md',
  className,
}: {
  mime: string | null | undefined;
  category?: string | null;
  size?: keyof typeof SIZES;
  className?: string;
}) {
  const Glyph = fileTypeGlyph(mime);
  const tone = fileCategory(category)?.tone ?? 'gray';
  const s = SIZES[size];
  return (
    <span
      aria-hidden
      data-tone={tone}
      className={cx('inline-flex shrink-0 items-center justify-center', className)}
      style={{ ...toneStyle[tone], width: s.box, height: s.box, borderRadius: s.radius }}
    >
      <Glyph size={s.icon} />
    </span>
  );
}
