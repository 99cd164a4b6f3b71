import { createApp } from 'vue'
import App from './App.vue'
import { loadRuntimeSettings } from './runtimeSettings'

await loadRuntimeSettings()
createApp(App).mount('#app')
