// "设置": the settings that stay on this computer, each saved the moment it
// changes, with the shortcut and credential sections and the way to the
// about page.

import { useCallback, useEffect, useRef, useState } from 'react';
import { ChevronRight, ClipboardCheck, FileLock2, FolderGit2, Gauge, Power, Timer } from 'lucide-react';
import { api, errorMessage, type AppInfo, type Settings, type Status } from '@/bridge';
import { AppLogo } from '@/components/AppLogo';
import { PageHeader } from '@/components/PageFrame';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Switch } from '@/components/ui/switch';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { updateAvailable, useRepoList, useUpdateInfo } from '@/hooks';
import { formatSize, homeRelative } from '@/lib/files';
import { isMac, trayPlaceWord } from '@/lib/platform';
import { toastError } from '@/lib/notify';
import { versionLabel } from '@/lib/version';
import { cacheBarWidths, cacheLimit, cacheSizeLabel, joinPatterns, patternsToSend, type CacheUsage } from './model';
import { Row, Section, SettingChoices } from './parts';
import { BiometricSection, ChangePasswordForm, SecretKeyReveal } from './SecuritySections';
import { ShortcutSection } from './ShortcutSection';
import { UpdateSummaryRow } from '@/components/updates';
import { useSettingsCopy, type SettingsCopy } from './useSettingsCopy';

type Save = SettingsCopy['save'];

const off = (v: number) => (v === 0 ? '关闭' : null);

function cacheLabel(mb: number) {
  const { value, unit } = cacheSizeLabel(mb);
  return (
    <>
      {value}
      <span className="ml-0.5 text-[10.5px] text-[var(--ink-3)]">{unit}</span>
    </>
  );
}

function FileCacheRows({ settings, save }: { settings: Settings; save: Save }) {
  const [usage, setUsage] = useState<CacheUsage | null>(null);
  const [clearing, setClearing] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const read = useCallback(() => {
    (api.fileCacheInfo() as Promise<CacheUsage>).then(
      (u) => live.current && setUsage(u),
      () => {},
    );
  }, []);
  const mb = settings.file_cache_mb;
  useEffect(read, [mb, read]);

  const clear = async () => {
    setClearing(true);
    try {
      const freed = (await api.fileCacheClear()) as number;
      const description = '离线可用和还没上传的文件不会清理';
      if (freed > 0) toast.success(`已释放 ${formatSize(freed)}`, { description });
      else toast.success('没有可以清理的缓存', { description });
      read();
    } catch (e) {
      toast.error(errorMessage(e));
    } finally {
      if (live.current) setClearing(false);
    }
  };

  const size = (n: number | undefined) => (usage ? formatSize(n ?? 0) : '—');
  const widths = usage ? cacheBarWidths(usage, mb) : null;
  return (
    <>
      <Row
        id="file_cache_mb"
        label="本机缓存上限"
        hint="超过后自动清掉最久没打开的原文件，需要时再下载；离线可用和还没上传的不清"
      >
        <SettingChoices
          name="本机缓存上限"
          value={mb}
          options={[512, 1024, 2048, 5120, 10240]}
          unit="MB"
          label={cacheLabel}
          onChange={(v) => void save('file_cache_mb', v)}
        />
      </Row>
      <Row
        id="cache-usage"
        label="当前占用"
        hint={
          <span className="flex flex-wrap gap-x-3 gap-y-1" data-legend>
            <Legend color="var(--brand)" text={`原文件缓存 ${size(usage?.cached_bytes)}`} />
            <Legend color="var(--amber)" text={`待上传 ${size(usage?.pending_bytes)}`} />
            <Legend color="var(--blue)" text={`缩略图 ${size(usage?.derived_bytes)}`} />
          </span>
        }
        below={
          usage &&
          widths && (
            <Tooltip label={`上限 ${formatSize(cacheLimit(usage, mb))}`}>
              <div data-cache-bar className="mt-2 flex h-1.5 overflow-hidden rounded-full bg-[var(--bg-soft)]">
                <div style={{ width: `${widths[0]}%`, background: 'var(--brand)' }} />
                <div style={{ width: `${widths[1]}%`, background: 'var(--amber)' }} />
                <div style={{ width: `${widths[2]}%`, background: 'var(--blue)' }} />
              </div>
            </Tooltip>
          )
        }
      >
        <Button variant="outline" size="sm" disabled={clearing || !usage} onClick={() => void clear()}>
          {clearing && <Spinner size={12} />} 清空缓存
        </Button>
      </Row>
      <Row id="file_strip_metadata" label="导入照片时默认去除位置和设备信息" hint="GPS 坐标、相机型号等，画面不变；导入时可以单独改">
        <Switch
          aria-label="导入照片时默认去除位置和设备信息"
          checked={settings.file_strip_metadata}
          onCheckedChange={(v) => void save('file_strip_metadata', v)}
        />
      </Row>
    </>
  );
}

function Legend({ color, text }: { color: string; text: string }) {
  return (
    <span className="inline-flex items-center gap-1">
      <span aria-hidden className="size-2 rounded-full" style={{ background: color }} />
      {text}
    </span>
  );
}

/** The secret-file patterns as one line; sent when it loses focus or on Enter, if it reads differently. */
function SecretPatternsField({ settings, save }: { settings: Settings; save: Save }) {
  const stored = settings.secret_patterns;
  const [text, setText] = useState(joinPatterns(stored));
  useEffect(() => setText(joinPatterns(stored)), [stored]);

  const commit = () => {
    const list = patternsToSend(text, stored);
    if (list !== null) void save('secret_patterns', list);
  };

  return (
    <Row
      id="secret_patterns"
      label="密档候选文件"
      hint="扫描仓库时推荐的文件，逗号分隔。不含 / 的只看文件名；*.example 等样例文件不推荐"
      below={
        <Input
          aria-label="密档候选文件"
          className="mt-2 font-mono"
          value={text}
          spellCheck={false}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              commit();
            }
          }}
        />
      }
    >
      <Button variant="ghost" size="sm" onClick={() => void save('secret_patterns', [])}>
        恢复默认
      </Button>
    </Row>
  );
}

function RepoRows({ settings, save }: { settings: Settings; save: Save }) {
  const { list, reload } = useRepoList();
  const root = settings.repo_root;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) first.current = false;
    else reload();
  }, [root, reload]);

  const pick = async () => {
    try {
      const chosen = await api.repoPickFolder('选择仓库根目录', list?.root ?? root ?? null);
      if (typeof chosen === 'string' && chosen) void save('repo_root', chosen);
    } catch (e) {
      // A failed choice changes nothing.
      console.warn('repo_pick_folder:', e);
    }
  };

  const git = list ? (list.git_version === null ? '未找到' : list.git_version.replace(/^git version /u, '')) : '—';
  return (
    <>
      <Row
        id="repo_root"
        label="默认根目录"
        hint="未分组的仓库 clone 到 <根目录>/<名称>；分组没有单独设目录时放在 <根目录>/<分组名>"
      >
        <span data-root className="max-w-[16rem] truncate font-mono text-[12px] text-[var(--ink-2)]" title={list?.root}>
          {list ? homeRelative(list.root, list.home) : '—'}
        </span>
        {root && (
          <Button variant="ghost" size="sm" onClick={() => void save('repo_root', '')}>
            恢复默认
          </Button>
        )}
        <Button variant="outline" size="sm" onClick={() => void pick()}>
          更改…
        </Button>
      </Row>
      <Row id="repo_concurrency" label="同时处理" hint="批量操作时并发的仓库数">
        <SettingChoices
          name="同时处理"
          value={settings.repo_concurrency}
          options={[2, 4, 8]}
          unit="个"
          onChange={(v) => void save('repo_concurrency', v)}
        />
      </Row>
      <Row id="repo_fetch_minutes" label="后台 fetch" hint="解锁状态下定时 fetch，面板显示有更新的仓库">
        <SettingChoices
          name="后台 fetch"
          value={settings.repo_fetch_minutes}
          options={[0, 15, 30, 60]}
          unit="分钟"
          label={off}
          onChange={(v) => void save('repo_fetch_minutes', v)}
        />
      </Row>
      <Row
        id="secret_auto"
        label="密档自动同步"
        hint="本机改动自动存进保险库，保险库有新版本自动写入本机；关闭后需要在仓库页手动处理"
      >
        <Switch aria-label="密档自动同步" checked={settings.secret_auto} onCheckedChange={(v) => void save('secret_auto', v)} />
      </Row>
      <SecretPatternsField settings={settings} save={save} />
      <Row id="git" label="git" hint={list?.git_error ?? undefined} hintTone="red">
        <span data-git className={list?.git_error ? 'font-mono text-[12px] text-[var(--red)]' : 'font-mono text-[12px] text-[var(--ink-2)]'}>
          {git}
        </span>
      </Row>
    </>
  );
}

function LaunchAtLoginRow({ info }: { info: AppInfo | null }) {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    api.autostartGet().then(
      (on) => live && setEnabled(on),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const debug = info?.debug === true;
  const change = async (on: boolean) => {
    setBusy(true);
    try {
      const state = (await api.autostartSet(on)) as boolean;
      setEnabled(state);
      toast.success(state ? '已开启开机自启动' : '已关闭开机自启动');
    } catch (e) {
      toastError(e);
    } finally {
      setBusy(false);
    }
  };

  const hint = debug
    ? '开发构建不改动系统的启动项'
    : isMac()
      ? '登录 macOS 后自动在菜单栏待命，不打开窗口'
      : '登录桌面后自动在通知区域待命，不打开窗口';
  return (
    <Row id="autostart" label="开机自启动" hint={hint}>
      <Switch
        aria-label="开机自启动"
        checked={enabled === true}
        disabled={enabled === null || debug || busy}
        onCheckedChange={(on) => void change(on)}
      />
    </Row>
  );
}

function UpdateRow({ onOpenAbout }: { onOpenAbout: () => void }) {
  const update = useUpdateInfo();
  return update ? <UpdateSummaryRow info={update} onOpenAbout={onOpenAbout} /> : null;
}

function AboutButton({ info, onOpen }: { info: AppInfo | null; onOpen: () => void }) {
  const update = useUpdateInfo();
  const fresh = updateAvailable(update) ? update!.available!.version : null;
  return (
    <button
      type="button"
      data-about
      onClick={onOpen}
      className="flex w-full items-center gap-3 rounded-[var(--radius-lg)] border border-[var(--line)] bg-[var(--card)] px-5 py-4 text-left shadow-[var(--shadow-card)] transition outline-none hover:bg-[var(--bg-soft)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
    >
      <AppLogo size={36} />
      <span className="min-w-0 flex-1">
        <span className="block text-[14px] font-semibold text-[var(--ink)]">关于 Torvanel</span>
        <span className="flex flex-wrap items-center gap-2 text-[12px] text-[var(--ink-3)]">
          <span data-version>{info ? `版本 ${versionLabel(info)}` : '版本与本机数据'}</span>
          {fresh && (
            <span data-update className="inline-flex items-center gap-1 text-[var(--blue)]">
              <span aria-hidden className="size-1.5 rounded-full bg-[var(--blue)]" />
              有新版本 v{fresh}
            </span>
          )}
        </span>
      </span>
      <ChevronRight size={16} className="text-[var(--ink-3)]" />
    </button>
  );
}

export default function SettingsPage({
  status,
  onSettings,
  onOpenAbout,
}: {
  status: Status;
  onSettings: (settings: Settings) => void;
  onOpenAbout: () => void;
}) {
  const { settings, loadError, retry, save, replace } = useSettingsCopy(onSettings);
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    api.appInfo().then(
      (i) => live && setInfo(i),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const mac = isMac();
  return (
    <div className="mx-auto flex max-w-[760px] flex-col gap-4 px-8 py-7" data-settings>
      <PageHeader title="设置" subtitle="这些设置只保存在本机，不会同步。" />
      {!settings && loadError && (
        <div data-load-error className="flex items-center justify-between gap-3 rounded-lg bg-[var(--red-soft)] px-4 py-3 text-[13px] text-[var(--red)]">
          <span>读取设置失败：{loadError}</span>
          <Button variant="outline" size="sm" onClick={retry}>
            重试
          </Button>
        </div>
      )}
      {settings && (
        <>
          <Section id="auto-lock" icon={Timer} title="自动锁定" description="系统锁屏和休眠时也会立即锁定">
            <Row id="auto_lock_minutes" label="空闲多久后锁定">
              <SettingChoices
                name="空闲多久后锁定"
                value={settings.auto_lock_minutes}
                options={[1, 5, 15, 30, 60]}
                unit="分钟"
                onChange={(v) => void save('auto_lock_minutes', v)}
              />
            </Row>
          </Section>
          <BiometricSection status={status} settings={settings} onChange={replace} />
          <Section
            id="clipboard"
            icon={ClipboardCheck}
            title="剪贴板"
            description={
              mac ? '复制的内容标记为敏感，剪贴板管理工具不会记录' : '复制的内容标记为敏感，支持该标记的剪贴板管理工具不会记录'
            }
          >
            <Row id="clipboard_clear_secs" label="复制后自动清空" hint="仅当剪贴板内容没有被你改动时才清空">
              <SettingChoices
                name="复制后自动清空"
                value={settings.clipboard_clear_secs}
                options={[15, 30, 60, 120]}
                unit="秒"
                onChange={(v) => void save('clipboard_clear_secs', v)}
              />
            </Row>
          </Section>
          <Section id="files" icon={FileLock2} title="文件保险箱" description="原文件按需从服务器下载，本机只缓存最近打开过的">
            <FileCacheRows settings={settings} save={save} />
          </Section>
          <Section id="quota" icon={Gauge} title="AI 余量" description="解锁后在后台查询各订阅的用量，快照只存本机">
            <Row id="quota_poll_minutes" label="查询间隔">
              <SettingChoices
                name="查询间隔"
                value={settings.quota_poll_minutes}
                options={[15, 30, 60, 120]}
                unit="分钟"
                onChange={(v) => void save('quota_poll_minutes', v)}
              />
            </Row>
            <Row id="quota_notify" label="系统通知" hint="余量低于各订阅设的阈值时提醒一次，恢复后再变低才再提醒">
              <Switch aria-label="系统通知" checked={settings.quota_notify} onCheckedChange={(v) => void save('quota_notify', v)} />
            </Row>
            <Row id="quota_renew_days" label="续费提醒" hint="没有接口的订阅按填写的续费日提醒">
              <SettingChoices
                name="续费提醒"
                value={settings.quota_renew_days}
                options={[0, 1, 3, 7]}
                unit="天"
                label={off}
                onChange={(v) => void save('quota_renew_days', v)}
              />
            </Row>
          </Section>
          <Section id="repos" icon={FolderGit2} title="仓库" description="批量 clone / pull / fetch 调用本机的 git">
            <RepoRows settings={settings} save={save} />
          </Section>
          <ShortcutSection />
          <Section
            id="startup"
            icon={Power}
            title="启动与更新"
            description={`开机后在${trayPlaceWord(mac)}待命；有新版本时一键更新`}
          >
            <LaunchAtLoginRow info={info} />
            <Row id="update_auto" label="自动检查更新" hint="每 6 小时检查一次，有新版本时在托盘菜单里提示，由你决定何时安装">
              <Switch aria-label="自动检查更新" checked={settings.update_auto} onCheckedChange={(v) => void save('update_auto', v)} />
            </Row>
            <UpdateRow onOpenAbout={onOpenAbout} />
          </Section>
          <SecretKeyReveal clipboardSecs={settings.clipboard_clear_secs} />
          <ChangePasswordForm />
          <AboutButton info={info} onOpen={onOpenAbout} />
        </>
      )}
    </div>
  );
}
