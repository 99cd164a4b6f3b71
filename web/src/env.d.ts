/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

/** The packaged version (package/app-config.json), set when the page is built. */
declare const __APP_VERSION__: string
