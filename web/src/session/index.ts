// What the views use of the session: the controller, its state machine, the transcript model and
// the mascot page's start-up.

export * from './abort';
export * from './chatState';
export * from './controller';
export * from './mascot';
export * from './transcript';
