// The records that the page's store, its client and its views share. They sit
// here, apart from both, so that the client can name them without importing
// the store that imports it.

export interface Task {
  id: string
  content: string
  completed: boolean
  /** Milliseconds since the epoch. */
  createdAt: number
  x: number
  y: number
  // Records from the service carry null in priority, steps and analysis when
  // they are not set; test for a value, not for undefined alone.
  /** 1 is the highest. */
  priority?: number
  steps?: string[]
  analysis?: string
  /** Given by bringToFront; kept locally, never sent to the service. */
  zIndex?: number
  /** Only on records from the service, carried beside createdAt. */
  created_at?: string
}

export interface Settings {
  opacity: number
  toolbarColor: string
}

export interface User {
  id: string | number
  username: string
  aiModel?: string
}

export interface AuthState {
  user: User | null
  token: string | null
  isLoggedIn: boolean
}
