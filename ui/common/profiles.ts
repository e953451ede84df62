import { Shield, Sparkles, Zap, type LucideIcon } from 'lucide-react';

export interface BuildProfile {
  id: 'scout' | 'vanguard' | 'apex';
  ramMb: number;
  name: string;
  badge: string;
  line: string;
  tooltip: string;
  icon: LucideIcon;
  /** Classes of the selected button, in the profile's accent. */
  selected: string;
}

export const BUILD_PROFILES: BuildProfile[] = [
  {
    id: 'scout',
    ramMb: 3072,
    name: 'Scout',
    badge: '3G',
    line: 'Макс. FPS',
    tooltip: 'Сборка Scout: Максимальный FPS для слабых ПК и ноутбуков (3 GB RAM)',
    icon: Zap,
    selected: 'border-amber-400/50 bg-amber-500/15 text-amber-300 shadow-[0_0_18px_-6px_rgb(245_158_11/0.6)]',
  },
  {
    id: 'vanguard',
    ramMb: 4096,
    name: 'Vanguard',
    badge: '4G',
    line: 'Боевой баланс',
    tooltip: 'Сборка Vanguard: Боевой стандарт 100+ FPS со сбалансированной графикой (4 GB RAM)',
    icon: Shield,
    selected: 'border-emerald-400/50 bg-emerald-500/15 text-emerald-300 shadow-[0_0_18px_-6px_rgb(16_185_129/0.6)]',
  },
  {
    id: 'apex',
    ramMb: 6144,
    name: 'Apex',
    badge: '6G',
    line: 'Ультра графон',
    tooltip: 'Сборка Apex: Ультра шейдеры и кинематографичные эффекты (6 GB RAM)',
    icon: Sparkles,
    selected: 'border-purple-400/50 bg-purple-400/15 text-purple-300 shadow-[0_0_18px_-6px_rgb(192_132_252/0.6)]',
  },
];

/** Memory a profile sets; an unknown id keeps the current value. */
export function profileRamMb(id: string, current: number): number {
  return BUILD_PROFILES.find((p) => p.id === id)?.ramMb ?? current;
}
