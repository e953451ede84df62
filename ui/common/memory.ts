import { BUILD_PROFILES } from './profiles';

/** What the machine keeps for itself and everything else besides the game. */
export const MEMORY_RESERVE_MB = 2048;
export const MEMORY_FLOOR_MB = 2048;

// The profiles' own values first, then the slider's larger marks.
const STEPS = [MEMORY_FLOOR_MB, ...BUILD_PROFILES.map((p) => p.ramMb), 8192, 12288, 16384].sort((a, b) => a - b);

/** The most the game may be given on this machine; null when the machine's memory is not known. */
export function memoryLimitMb(machineMb: number | null): number | null {
  if (machineMb === null) return null;
  return Math.max(MEMORY_FLOOR_MB, machineMb - MEMORY_RESERVE_MB);
}

/** The next step above `ramMb` that the machine can give, or null. */
export function memoryStepUp(ramMb: number, machineMb: number | null): number | null {
  const limit = memoryLimitMb(machineMb) ?? STEPS[STEPS.length - 1];
  return STEPS.find((s) => s > ramMb && s <= limit) ?? null;
}

/** The next step below `ramMb` (and within what the machine can give), or null at the floor. */
export function memoryStepDown(ramMb: number, machineMb: number | null): number | null {
  const limit = memoryLimitMb(machineMb);
  const below = [...STEPS].reverse().find((s) => s < ramMb && (limit === null || s <= limit));
  return below ?? null;
}

/** The settings' warning about the chosen memory, or null when it fits the machine. */
export function memoryWarning(ramMb: number, machineMb: number | null): string | null {
  if (machineMb === null) return null;
  if (ramMb > machineMb) return 'Выбрано больше памяти, чем есть у компьютера';
  if (machineMb - ramMb < MEMORY_RESERVE_MB) return 'Компьютеру останется меньше 2 GB памяти: игра может вылетать';
  return null;
}
