import type { UiSettings, UserRecord } from './types';

// Props of the screen parts that come as their own components (sign-in, settings, wardrobe, news, players).
export interface AuthModalProps {
  isOpen: boolean;
  onClose: () => void;
  backendUrl: string;
  onLoginSuccess: (token: string, user: UserRecord) => void;
}

export interface SettingsModalProps {
  isOpen: boolean;
  onClose: () => void;
  settings: UiSettings;
  user: UserRecord | null;
  token: string | null;
  onSave: (settings: UiSettings) => void;
}

export interface SkinPanelProps {
  user: UserRecord | null;
  backendUrl: string;
  token: string | null;
  onSkinUpdated: (skinUrl: string, skinModel: string) => void;
  onCapeUpdated: (capeUrl: string) => void;
}

export interface NewsFeedProps {
  user: UserRecord | null;
  token: string | null;
  backendUrl: string;
}

export interface AdminPanelProps {
  isOpen: boolean;
  onClose: () => void;
  backendUrl: string;
  token: string | null;
  currentUserId: string;
}

// Until those components exist, the screen keeps their places: the two panels as empty cards of
// their final size, the players dialog as nothing.
export function SkinPanelSlot(_props: SkinPanelProps) {
  return <div data-slot="skin-panel" className="glass-card min-h-0 flex-1 rounded-2xl" />;
}

export function NewsFeedSlot(_props: NewsFeedProps) {
  return <div data-slot="news-feed" className="glass-card min-h-0 flex-1 rounded-2xl" />;
}

export function AdminPanelSlot(_props: AdminPanelProps) {
  return null;
}
