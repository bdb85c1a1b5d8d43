// Pages whose screens are still to come show their header so the frame,
// navigation and counts can already be used.

import { PageHeader } from '@/components/PageFrame';
import type { PageState } from '../shell/openItem';

const TITLES: Record<string, string> = {
  'items:api_key': 'API Keys',
  'items:note': '笔记',
  repos: '仓库',
  ssh: '私钥',
  files: '文件保险箱',
  quota: 'AI 余量',
  webapps: 'Web Apps',
  settings: '设置',
  sync: '同步与设备',
  about: '关于',
};

export default function LaterPage({ page }: { page: PageState }) {
  const title = TITLES[page.type ? `${page.key}:${page.type}` : page.key] ?? page.key;
  return (
    <div className="p-8" data-page={page.key}>
      <PageHeader title={title} />
    </div>
  );
}
