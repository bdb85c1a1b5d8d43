import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { ProviderMark } from '../../src/components/ProviderMark';
import { SegmentedChoice } from '../../src/components/SegmentedChoice';
import { ToneChip } from '../../src/components/ToneChip';

function Icon({ size }: { size?: number }) {
  return <svg data-size={size} />;
}

describe('ToneChip', () => {
  it('is gray by default and takes the soft fill with the full colour for a tone', () => {
    expect(renderToStaticMarkup(<ToneChip>x</ToneChip>)).toContain(
      'background:var(--bg-soft);color:var(--ink-2)',
    );
    expect(renderToStaticMarkup(<ToneChip tone="red">已过期</ToneChip>)).toContain(
      'background:var(--red-soft);color:var(--red)',
    );
  });
});

describe('ProviderMark', () => {
  it('draws the letter in the size given', () => {
    const html = renderToStaticMarkup(<ProviderMark provider="DeepSeek" size="sm" />);
    expect(html).toContain('data-tone="blue"');
    expect(html).toContain('width:28px;height:28px;border-radius:8px;font-size:12px');
    expect(html).toMatch(/>D<\/span>$/);
  });

  it('replaces the letter with the icon, 24 px in the large size and 16 px otherwise', () => {
    expect(renderToStaticMarkup(<ProviderMark provider="x" size="lg" icon={<Icon />} />)).toContain(
      '<svg data-size="24">',
    );
    expect(renderToStaticMarkup(<ProviderMark provider="x" icon={<Icon />} />)).toContain('<svg data-size="16">');
  });
});

describe('SegmentedChoice', () => {
  it('is a labelled radio group with exactly the chosen option checked', () => {
    const html = renderToStaticMarkup(
      <SegmentedChoice
        label="格式"
        options={[
          { value: 'plain', label: '纯文本' },
          { value: 'markdown', label: 'Markdown' },
        ]}
        value="markdown"
        onChange={() => {}}
      />,
    );
    expect(html).toContain('role="radiogroup" aria-label="格式"');
    expect(html.match(/aria-checked="true"/g)).toHaveLength(1);
    expect(html).toMatch(/aria-checked="true"[^>]*>Markdown</);
    expect(html).toMatch(/aria-checked="false"[^>]*>纯文本</);
  });
});
