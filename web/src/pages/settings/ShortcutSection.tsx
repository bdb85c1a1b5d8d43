// "快捷键": the two global shortcuts, recorded, restored or switched off, and
// the window's own search shortcut for reference.

import { useId, useState } from 'react';
import { Keyboard, X } from 'lucide-react';
import { api, errorMessage, type ShortcutEntry, type ShortcutInfo } from '@/bridge';
import { KeyCap } from '@/components/PageFrame';
import { Button } from '@/components/ui/button';
import { IconButton } from '@/components/ui/icon-button';
import { toast } from '@/components/ui/toaster';
import { useShortcutInfo } from '@/hooks';
import { cx } from '@/lib/cx';
import { isMac, shortcutRecorderWidth } from '@/lib/platform';
import { modKeyText } from '@/lib/shortcuts';
import { Row, Section, type HintTone } from './parts';
import { ShortcutRecorder } from './ShortcutRecorder';

export function ShortcutSettingRow({
  which,
  label,
  hint,
  entry,
  onInfo,
}: {
  which: 'panel' | 'lock';
  label: string;
  hint?: string;
  entry: ShortcutEntry;
  onInfo: (info: ShortcutInfo) => void;
}) {
  const [error, setError] = useState<string | null>(null);
  const [recording, setRecording] = useState(false);
  const labelId = useId();

  const save = async (accel: string) => {
    try {
      const info = await api.setShortcut(which, accel);
      onInfo(info);
      setError(null);
      toast.success(accel ? '已保存' : '已停用');
    } catch (e) {
      setError(errorMessage(e));
    }
  };

  const recordingChanged = (on: boolean) => {
    setRecording(on);
    if (on) setError(null);
  };

  const off = entry.accel === '';
  let line: string | undefined;
  let tone: HintTone = 'muted';
  if (recording) [line, tone] = ['按下新的组合键，Esc 取消', 'brand'];
  else if (error ?? entry.error) [line, tone] = [(error ?? entry.error)!, 'red'];
  else if (hint) line = hint;
  else if (off) line = '已停用，点击右侧录制一个组合';

  return (
    <Row id={which} labelId={labelId} label={label} hint={line} hintTone={tone}>
      {entry.accel !== entry.default && !recording && (
        <Button variant="ghost" size="sm" onClick={() => void save(entry.default)}>
          恢复默认
        </Button>
      )}
      <ShortcutRecorder accel={entry.accel} labelId={labelId} onRecord={save} onRecordingChange={recordingChanged} />
      <span className={cx((off || recording) && 'invisible')} data-off-button>
        <IconButton label="停用这个快捷键" tabIndex={off || recording ? -1 : 0} onClick={() => void save('')}>
          <X size={14} />
        </IconButton>
      </span>
    </Row>
  );
}

export function ShortcutSection() {
  const { info, setInfo } = useShortcutInfo();
  return (
    <Section id="shortcuts" icon={Keyboard} title="快捷键" description="全局快捷键在任何程序里都能用，点击组合键可重新录制">
      {info && (
        <>
          <ShortcutSettingRow
            which="panel"
            label="呼出 / 隐藏面板"
            hint="连按两次打开主窗口；在主窗口里按一次隐藏"
            entry={info.panel}
            onInfo={setInfo}
          />
          <ShortcutSettingRow which="lock" label="立即锁定" entry={info.lock} onInfo={setInfo} />
          <Row id="search" label="搜索全部条目" hint="主窗口里的快捷键，不能修改">
            <span className="flex justify-center" style={{ width: shortcutRecorderWidth() }}>
              <KeyCap>{modKeyText('K')}</KeyCap>
            </span>
            {/* Keeps the column of the off buttons above. */}
            <span aria-hidden className="inline-block size-7" />
          </Row>
          {isMac() && (
            <p className="py-3 text-[12px] text-[var(--ink-3)]">
              如果改完按下去没有反应，可能是和系统或其他程序的快捷键冲突了，换一个组合试试。
            </p>
          )}
        </>
      )}
    </Section>
  );
}
