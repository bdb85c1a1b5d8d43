// Pages whose screens are still to come show their header so the frame,
// navigation and counts can already be used.

import { PageHeader } from '@/components/PageFrame';
import type { PageState } from '../shell/openItem';

export default function LaterPage({ page, title }: { page: PageState; title: string }) {
  return (
    <div className="p-8" data-page={page.key}>
      <PageHeader title={title} />
    </div>
  );
}
