// The root view's state for the two AI actions that work on the whole board
// (AI sort and strategy), the error bar they share and the strategy sidebar.
// Call once, from the root view; the strategy lives in memory only and
// outlives log-in, log-out and changes of the day shown.

import { computed, ref } from 'vue'
import { boardStrategy, prioritizeBoard } from '../stores/boardAi'
import { state } from '../stores/taskStore'
import { strategyHtml as renderStrategy } from '../utils/strategyHtml'
import { failureMessage } from '../utils/errors'

export function useBoardAi() {
  const isPrioritizing = ref(false)
  const isGeneratingStrategy = ref(false)
  const errorMessage = ref('')
  const showStrategy = ref(false)
  const strategyText = ref('')

  const strategyHtml = computed(() => renderStrategy(strategyText.value))
  /** Wanted open and something to show: an empty reply leaves the sidebar closed. */
  const isStrategyOpen = computed(() => showStrategy.value && strategyText.value !== '')
  /** The list the board shows, completed tasks included. */
  const hasTasks = computed(() => state.tasks.length > 0)

  async function handlePrioritize(): Promise<void> {
    isPrioritizing.value = true
    errorMessage.value = ''
    try {
      await prioritizeBoard()
    } catch (error) {
      errorMessage.value = failureMessage(error, '规划失败')
    } finally {
      isPrioritizing.value = false
    }
  }

  async function handleGenerateStrategy(): Promise<void> {
    isGeneratingStrategy.value = true
    errorMessage.value = ''
    try {
      strategyText.value = await boardStrategy()
      showStrategy.value = true
    } catch (error) {
      // The strategy already shown, if any, stays.
      errorMessage.value = failureMessage(error, '生成策略失败')
    } finally {
      isGeneratingStrategy.value = false
    }
  }

  /** The strategy button: opens or closes a strategy there is, else asks for one. */
  function handleStrategyButton(): void {
    if (strategyText.value) showStrategy.value = !showStrategy.value
    else void handleGenerateStrategy()
  }

  function collapseStrategy(): void {
    showStrategy.value = false
  }

  function dismissError(): void {
    errorMessage.value = ''
  }

  return {
    isPrioritizing,
    isGeneratingStrategy,
    errorMessage,
    showStrategy,
    strategyText,
    strategyHtml,
    isStrategyOpen,
    hasTasks,
    handlePrioritize,
    handleGenerateStrategy,
    handleStrategyButton,
    collapseStrategy,
    dismissError,
  }
}
