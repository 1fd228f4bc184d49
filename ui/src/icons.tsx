import {
  Archive,
  Bug,
  Check,
  CircleCheck,
  CircleQuestionMark,
  CircleX,
  Clock,
  Cloud,
  ExternalLink,
  FileText,
  FolderOpen,
  FolderSearch,
  Inbox,
  KeyRound,
  LoaderCircle,
  LockKeyhole,
  LogOut,
  Mail,
  MessageSquareText,
  MonitorCheck,
  PenLine,
  PlugZap,
  RefreshCcw,
  RotateCw,
  Save,
  Send,
  Server,
  Settings,
  ShieldCheck,
  UserRound,
  Wifi,
  WifiOff,
} from "lucide-preact";

// The line icons of the interface, by name. Each is drawn on a 24-unit square with no fill
// and a round-capped stroke in the current text colour, and is hidden from assistive technology.
const icons = {
  archive: Archive,
  bug: Bug,
  check: Check,
  "circle-check": CircleCheck,
  "circle-question-mark": CircleQuestionMark,
  "circle-x": CircleX,
  clock: Clock,
  cloud: Cloud,
  "external-link": ExternalLink,
  "file-text": FileText,
  "folder-open": FolderOpen,
  "folder-search": FolderSearch,
  inbox: Inbox,
  "key-round": KeyRound,
  "loader-circle": LoaderCircle,
  "lock-keyhole": LockKeyhole,
  "log-out": LogOut,
  mail: Mail,
  "message-square-text": MessageSquareText,
  "monitor-check": MonitorCheck,
  "pen-line": PenLine,
  "plug-zap": PlugZap,
  "refresh-ccw": RefreshCcw,
  "rotate-cw": RotateCw,
  save: Save,
  send: Send,
  server: Server,
  settings: Settings,
  "shield-check": ShieldCheck,
  "user-round": UserRound,
  wifi: Wifi,
  "wifi-off": WifiOff,
} as const;

export type IconName = keyof typeof icons;

export const iconNames = Object.keys(icons) as IconName[];

export function Icon({ name, size, strokeWidth = 2 }: { name: IconName; size: number; strokeWidth?: number }) {
  const Drawing = icons[name];
  return <Drawing size={size} strokeWidth={strokeWidth} aria-hidden="true" />;
}
