import { useCallback, useEffect, useRef, useState } from 'react';
import type { Bridge } from '../../common/bridge';
import { errorText } from '../../common/errors';
import type { GameStatus, ProgressPayload, VerifyProgress, VerifyReport } from '../../common/types';

/** 1 файл, 2 файла, 5 файлов, 11 файлов, 21 файл. */
export function filesWord(n: number): string {
  const tens = n % 100;
  const ones = n % 10;
  if (tens >= 11 && tens <= 14) return 'файлов';
  if (ones === 1) return 'файл';
  if (ones >= 2 && ones <= 4) return 'файла';
  return 'файлов';
}

/** The console's summary of one check, then one line per file that could not be put right. */
export function verifySummary(report: VerifyReport): string[] {
  const failed = Array.isArray(report.failed) ? report.failed : [];
  let head = `Проверено ${report.checked} ${filesWord(report.checked)}, исправлено ${report.repaired}`;
  if (failed.length > 0) head += `, не удалось исправить ${failed.length}`;
  return [head, ...failed.map((f) => `> Не удалось исправить ${f.path}: ${f.reason}`)];
}

/** verify:progress as the progress line of the main screen shows it. */
export function verifyProgressLine(p: VerifyProgress): ProgressPayload {
  const percent = p.total > 0 ? Math.floor((Math.min(p.done, p.total) / p.total) * 100) : 0;
  return p.currentFile
    ? { step: p.step, progress: percent, currentFile: p.currentFile }
    : { step: p.step, progress: percent };
}

interface HostState {
  gameStatus: GameStatus;
  setGameStatus: (s: GameStatus) => void;
  setProgress: (p: ProgressPayload) => void;
  addLine: (text: string) => void;
}

/**
 * The check of the game files: its progress takes the line of the other long work (the Play button waits
 * meanwhile), its summary goes to the console. `note` is the dialog's one-line account of it.
 */
export function useVerifyFiles(bridge: Bridge, host: HostState) {
  const [note, setNote] = useState<string | null>(null);
  const running = useRef(false);
  const { setProgress } = host;
  // Listened to from the first check on, so the page's start-up asks the host for nothing new.
  const listening = useRef<Promise<unknown> | null>(null);
  const onProgress = useRef<(p: VerifyProgress) => void>(() => {});
  useEffect(() => {
    onProgress.current = (p) => {
      if (!running.current) return;
      setProgress(verifyProgressLine(p));
      setNote(`${p.step} ${Math.min(p.done + 1, p.total)} / ${p.total}`);
    };
  }, [setProgress]);

  const { gameStatus, setGameStatus, addLine } = host;
  const run = useCallback(
    async (profile: string, backendUrl: string) => {
      if (running.current || gameStatus !== 'IDLE') return;
      running.current = true;
      setGameStatus('DOWNLOADING');
      setProgress({ step: 'Проверка файлов игры...', progress: 0 });
      setNote('Проверка файлов игры...');
      try {
        listening.current ??= bridge.onVerifyProgress((p) => onProgress.current(p)).catch(() => undefined);
        await listening.current;
        const lines = verifySummary(await bridge.verifyGameFiles(profile, backendUrl));
        lines.forEach(addLine);
        setNote(lines[0]);
      } catch (e) {
        const line = 'Проверка файлов игры не выполнена: ' + errorText(e);
        addLine(line);
        setNote(line);
      } finally {
        running.current = false;
        setGameStatus('IDLE');
      }
    },
    [bridge, gameStatus, setGameStatus, setProgress, addLine],
  );

  return { run, note };
}
