// The class names of the dialogs' and panels' markup, each on its element:
// style sheets, the suites and a user's own styles address the board by them,
// so a view that loses one (to a shared frame's own names, say) breaks them
// all silently. Each row renders one view and lists, per named part, a
// selector that finds it where it belongs, with its text where that pins it.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { Component } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import NewTaskDialog from '../../src/components/NewTaskDialog.vue'
import LoginModal from '../../src/components/LoginModal.vue'
import HelpPanel from '../../src/components/HelpPanel.vue'
import UpdatePanel from '../../src/components/UpdatePanel.vue'
import ProfilePanel from '../../src/components/ProfilePanel.vue'
import CalendarPanel from '../../src/components/CalendarPanel.vue'
import ChatPanel from '../../src/components/ChatPanel.vue'
import YesterdayPanel from '../../src/components/YesterdayPanel.vue'
import StrategySidebar from '../../src/components/StrategySidebar.vue'
import UserAvatar from '../../src/components/UserAvatar.vue'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { yesterdayOffer } from '../../src/stores/history'
import { state } from '../../src/stores/taskStore'
import { getTodayKey } from '../../src/utils/calendar'
import { strategyHtml } from '../../src/utils/strategyHtml'
import { serviceBase as base } from './boardFixture'
import { installFakeFetch } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'
import { tearDown } from './lifecycle'

const ann = { id: 1, username: 'ann', aiModel: 'gemini' }

let wrapper: VueWrapper | undefined

/**
 * Mounts into the document, where teleported parts (menu, profile) land too,
 * with the real transitions: a stand-in would put an element of its own
 * between a part and its parent.
 */
function show(component: Component, props: Record<string, unknown> = {}) {
  wrapper = mount(component, { props, attachTo: document.body, global: { stubs: { transition: false } } })
  return wrapper
}

/** The task service while logged in: the calendar marks today, every day holds `records`. */
function serve(records: unknown[]) {
  installFakeFetch((request) => {
    if (request.url === `${base}/tasks/calendar`) return { body: [{ date: getTodayKey(), count: 1 }] }
    if (request.url.startsWith(`${base}/tasks/date/`)) return { body: records }
    // The chat's answer stays out, so that the waiting entry shows.
    return new Promise(() => {})
  })
}

type Part = [selector: string, text?: string]

interface Row {
  view: string
  render: () => unknown
  parts: Part[]
}

const rows: Row[] = [
  {
    view: 'new-task dialog',
    render: () => show(NewTaskDialog, { visible: true, modelValue: '' }),
    parts: [
      ['.task-input-overlay > .task-input-modal'],
      ['.task-input-modal .task-input-header', '新建任务'],
      ['.task-input-header svg'],
      ['.task-input-modal textarea.task-input-textarea[rows="3"][placeholder="输入任务内容..."]'],
      ['.task-input-modal .task-input-footer .task-input-hint', '按 Enter 创建，Shift+Enter 换行，Esc 取消'],
      ['.task-input-footer button.task-input-btn.cancel', '取消'],
      ['.task-input-footer button.task-input-btn.confirm', '创建任务'],
    ],
  },
  {
    view: 'log-in dialog',
    render: async () => {
      // An empty submission brings the error box.
      await show(LoginModal, { error: '' }).find('form').trigger('submit')
    },
    parts: [
      ['.modal-overlay > .modal'],
      ['.modal button.close-btn', '×'],
      ['.modal .title', '登录岚舟'],
      ['.modal form .form-group label', '用户名'],
      ['.modal form .form-group input[autocomplete="username"]'],
      ['.modal form .form-group input[type="password"][autocomplete="current-password"]'],
      ['.modal form .error', '请填写用户名和密码'],
      ['.modal form button.submit-btn', '登录'],
      ['.modal .switch-mode button.link-btn', '立即注册'],
      ['.modal .forgot-password'],
    ],
  },
  {
    view: 'help panel',
    render: () => show(HelpPanel),
    parts: [
      ['.help-overlay > .help-panel'],
      ['.help-panel .help-header h3', '岚舟 - 使用说明'],
      ['.help-header button.help-close', '×'],
      ['.help-panel .help-content .help-section h4', '基本操作'],
      ['.help-section li kbd', '双击'],
    ],
  },
  {
    view: 'update panel with an offer and an error',
    render: () =>
      show(UpdatePanel, { checking: false, available: true, info: { version: '0.3.0', body: '修复' }, error: 'x' }),
    parts: [
      ['.update-overlay > .update-panel'],
      ['.update-panel .update-header h3', '软件更新'],
      ['.update-header button.update-close', '×'],
      ['.update-panel .update-content .update-available .update-icon svg'],
      ['.update-available .update-notes', '修复'],
      ['.update-content .update-error .update-icon.error'],
      ['.update-panel .update-footer button.update-btn.secondary', '稍后'],
      ['.update-footer button.update-btn.primary', '立即更新'],
    ],
  },
  {
    view: 'update panel on the latest version',
    render: () => show(UpdatePanel, { checking: false, available: false, info: null, error: '' }),
    parts: [
      ['.update-content .update-latest .update-icon.success'],
      ['.update-panel .update-footer button.update-btn.secondary', '关闭'],
    ],
  },
  {
    view: 'update panel while checking',
    render: () => show(UpdatePanel, { checking: true, available: false, info: null, error: '' }),
    parts: [['.update-content .update-checking .update-spinner']],
  },
  {
    view: 'profile panel',
    render: () => show(ProfilePanel, { visible: true, user: ann }),
    parts: [
      ['body > .profile-overlay > .profile-panel'],
      ['.profile-panel .panel-header h3', '个人中心'],
      ['.panel-header button.close-btn', '×'],
      ['.profile-panel .panel-content .user-section .avatar-large', 'A'],
      ['.user-section .user-info .username', 'ann'],
      ['.panel-content .section .section-title', 'AI 模型'],
      ['.section .model-list button.model-item.active .model-name', 'Gemini'],
      ['.model-item.active .model-desc', 'Google'],
      ['.model-item.active .model-check', '✓'],
      ['.section .model-tip', '选择你喜欢的 AI 模型进行知识库对话'],
      ['.panel-content .company-footer', 'Powered by 沐川云图科技有限公司'],
    ],
  },
  {
    view: 'calendar with a day open',
    render: async () => {
      serve([{ id: 'r1', content: 'write report', completed: true, x: 1, y: 2, priority: 3, created_at: 'x' }])
      show(CalendarPanel, { visible: true })
      await flushPromises()
      await wrapper!.find('.day-cell.today').trigger('click')
      await flushPromises()
    },
    parts: [
      ['.calendar-overlay > .calendar-panel'],
      ['.calendar-panel .calendar-header button.nav-btn', '<'],
      ['.calendar-header .month-name'],
      ['.calendar-panel .weekdays .weekday', '日'],
      ['.calendar-panel .days-grid .day-cell.clickable.other-month .day-number'],
      ['.days-grid .day-cell.clickable.today.has-task.selected .day-number'],
      ['.day-cell.has-task .task-dot'],
      ['.calendar-panel .task-list-panel .task-list-header', `${getTodayKey()} 的任务×`],
      ['.task-list-header button.close-btn', '×'],
      ['.task-list-panel .task-list .task-item.completed .task-status', '✓'],
      ['.task-item .task-content', 'write report'],
      ['.task-item .task-priority.p3', 'P3'],
      ['.task-list-panel .task-list-footer button.goto-date-btn', '进入该日画布'],
    ],
  },
  {
    view: 'chat panel waiting for an answer',
    render: async () => {
      serve([])
      show(ChatPanel, { visible: true })
      await wrapper!.find('.input-area textarea').setValue('hi')
      await wrapper!.find('.send-btn').trigger('click')
    },
    parts: [
      ['.chat-overlay > .chat-panel'],
      ['.chat-panel .chat-header .header-title .main-title .artistic', '岚舟'],
      ['.header-title .title-dot', '·'],
      ['.header-title .sub-title', '您的个人知识库'],
      ['.chat-header .header-actions button.header-btn[title="清空对话"] svg'],
      ['.chat-header .header-actions button.header-btn.close[title="关闭"]', '×'],
      ['.chat-panel .messages .message.assistant .message-avatar', '🤖'],
      ['.message.assistant .message-content .message-text .bullet', '•'],
      ['.messages .message.user .message-avatar', '👤'],
      ['.messages .message.assistant .message-content .typing-indicator'],
      ['.chat-panel .input-area textarea[placeholder="输入问题..."]'],
      ['.input-area button.send-btn svg'],
    ],
  },
  {
    view: 'yesterday panel',
    render: () => {
      const tasks = ['a', 'b'].map((id) => ({ id, content: `task ${id}`, completed: false, createdAt: 1, x: 1, y: 2 }))
      Object.assign(tasks[0], { priority: 2 })
      Object.assign(yesterdayOffer, { show: true, tasks, selectedIds: new Set(['a', 'b']), isMigrating: false })
      show(YesterdayPanel)
    },
    parts: [
      ['.migration-overlay > .migration-panel'],
      ['.migration-panel .migration-header h3', '昨日未完成任务'],
      ['.migration-header button.migration-close', '×'],
      ['.migration-panel .migration-content .migration-hint', '以下任务昨天未完成，是否复制到今天继续？'],
      ['.migration-content .migration-actions-top button.select-all-btn', '取消全选'],
      ['.migration-actions-top .selected-count', '已选 2/2'],
      ['.migration-content .migration-task-list .migration-task-item.selected .task-checkbox svg'],
      ['.migration-task-item .task-text', 'task a'],
      ['.migration-task-item .task-priority-tag.p2', 'P2'],
      ['.migration-panel .migration-footer button.migration-btn.skip', '跳过'],
      ['.migration-footer button.migration-btn.confirm', '复制到今天 (2)'],
    ],
  },
  {
    view: 'strategy sidebar while regenerating',
    render: () => show(StrategySidebar, { open: true, html: strategyHtml('## 重点\n1. 写'), isGenerating: true }),
    parts: [
      ['aside.strategy-sidebar.open'],
      ['.strategy-sidebar .sidebar-header h3', '执行策略'],
      ['.sidebar-header .sidebar-actions button.sidebar-btn[title="重新生成"] .spinning'],
      ['.sidebar-actions button.sidebar-btn[title="收起"] svg'],
      ['.strategy-sidebar .sidebar-content h3', '重点'],
      ['.sidebar-content li.numbered', '写'],
    ],
  },
  {
    view: 'user menu',
    render: async () => {
      await show(UserAvatar, { user: ann, isLoggedIn: true }).find('.avatar-btn').trigger('click')
    },
    parts: [
      ['.user-avatar-container > button.avatar-btn[title="ann"] .avatar', 'A'],
      ['body > .dropdown-menu-teleport'],
      ['.dropdown-menu-teleport .user-info .avatar-large', 'A'],
      ['.dropdown-menu-teleport .user-info .user-details .username', 'ann'],
      ['.dropdown-menu-teleport .menu-divider'],
      ['.dropdown-menu-teleport button.menu-item.profile svg'],
      ['.dropdown-menu-teleport button.menu-item.profile', '个人中心'],
      ['.dropdown-menu-teleport button.menu-item.update', '检查更新'],
      ['.dropdown-menu-teleport button.menu-item.logout', '退出登录'],
    ],
  },
  {
    view: 'account button logged out',
    render: () => show(UserAvatar, { user: null, isLoggedIn: false }),
    parts: [['.user-avatar-container > button.avatar-btn[title="点击登录"] .avatar.default svg']],
  },
]

beforeEach(() => {
  installMemoryStorage()
  localStorage.setItem('vorla-token', 'tok')
  applyRuntimeSettings({ taskServiceBaseUrl: base })
  state.authState = { user: ann, token: 'tok', isLoggedIn: true }
  state.isLocalMode = false
})

afterEach(() => {
  tearDown(wrapper)
  wrapper = undefined
})

describe('the class names of the markup', () => {
  it.each(rows)('$view', async ({ render, parts }) => {
    await render()
    await flushPromises()
    const wrong = parts.flatMap(([selector, text]) => {
      const element = document.querySelector(selector)
      if (!element) return [`missing: ${selector}`]
      const shown = element.textContent?.trim()
      return text === undefined || shown === text ? [] : [`${selector} reads "${shown}"`]
    })
    expect(wrong).toEqual([])
  })
})
