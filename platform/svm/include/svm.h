/*
 * svm: the servo-motor driver library. It talks to the two-motor wheel servo
 * controller over a serial line.
 *
 * Every call returns 0 on success and one of the negative SVM_E_* codes on
 * failure. No call blocks for long: each request waits at most
 * SVM_REPLY_TIMEOUT_MS for the controller's reply, so a dead or silent
 * controller makes the call fail with SVM_E_TIMEOUT (or SVM_E_IO when the
 * line itself is gone) instead of stalling the caller's cycle.
 *
 * Motor 0 and motor 1 are the controller's two axes; arrays of two records
 * or values are [motor 0, motor 1].
 *
 * One handle must not be used by two threads at the same time.
 *
 * On the wire every request and reply is one frame, all fields little-endian:
 *
 *   0xA5 0x5A | seq u8 | command u8 | length u8 | payload (length bytes) | crc u16
 *
 * crc is CRC-16/CCITT-FALSE over seq, command, length and payload. A reply
 * carries the request's seq and command | 0x80, and its payload starts with
 * a status byte (0: done). See ServoProtocol.h for the payload layouts.
 */
#ifndef SVM_H
#define SVM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library exports these calls and nothing else. */
#define SVM_API __attribute__((visibility("default")))

/* An open link to one controller; made by svm_open, ended by svm_close. */
typedef struct svm_link* svm_handle_t;

/* Servo parameters of one motor (16 bytes). */
typedef struct {
  uint16_t p_gain; /* position loop gains */
  uint16_t d_gain;
  uint16_t i_gain;
  uint16_t vp_gain; /* velocity loop gains */
  uint16_t vd_gain;
  uint16_t vi_gain;
  uint16_t veloc_limit; /* largest velocity, in velocity units (counts per 10 ms) */
  uint16_t accel_limit;
} svm_param_t;

/* Configuration of one motor (20 bytes; the padding is not sent). */
typedef struct {
  uint8_t version;
  int32_t lower_limit; /* position limits, encoder counts */
  int32_t upper_limit;
  int8_t enc_dir;       /* +1 or -1: sign of the reported encoder counts */
  int8_t drive_dir;     /* +1 or -1: sign applied to velocity commands */
  int32_t calib_offset; /* added to the reported encoder counts */
} svm_config_t;

/* Operating modes. */
typedef enum {
  SVM_MODE_FREE = 0,     /* motors unpowered; velocity commands refused */
  SVM_MODE_VELOCITY = 3, /* each motor runs at its last velocity command */
} svm_mode_t;

#ifdef __cplusplus
static_assert(sizeof(svm_param_t) == 16, "svm_param_t is 16 bytes");
static_assert(offsetof(svm_param_t, veloc_limit) == 12, "svm_param_t.veloc_limit at 12");
static_assert(offsetof(svm_param_t, accel_limit) == 14, "svm_param_t.accel_limit at 14");
static_assert(sizeof(svm_config_t) == 20, "svm_config_t is 20 bytes");
static_assert(offsetof(svm_config_t, lower_limit) == 4, "svm_config_t.lower_limit at 4");
static_assert(offsetof(svm_config_t, upper_limit) == 8, "svm_config_t.upper_limit at 8");
static_assert(offsetof(svm_config_t, enc_dir) == 12, "svm_config_t.enc_dir at 12");
static_assert(offsetof(svm_config_t, drive_dir) == 13, "svm_config_t.drive_dir at 13");
static_assert(offsetof(svm_config_t, calib_offset) == 16, "svm_config_t.calib_offset at 16");
#else
_Static_assert(sizeof(svm_param_t) == 16, "svm_param_t is 16 bytes");
_Static_assert(offsetof(svm_param_t, veloc_limit) == 12, "svm_param_t.veloc_limit at 12");
_Static_assert(offsetof(svm_param_t, accel_limit) == 14, "svm_param_t.accel_limit at 14");
_Static_assert(sizeof(svm_config_t) == 20, "svm_config_t is 20 bytes");
_Static_assert(offsetof(svm_config_t, lower_limit) == 4, "svm_config_t.lower_limit at 4");
_Static_assert(offsetof(svm_config_t, upper_limit) == 8, "svm_config_t.upper_limit at 8");
_Static_assert(offsetof(svm_config_t, enc_dir) == 12, "svm_config_t.enc_dir at 12");
_Static_assert(offsetof(svm_config_t, drive_dir) == 13, "svm_config_t.drive_dir at 13");
_Static_assert(offsetof(svm_config_t, calib_offset) == 16, "svm_config_t.calib_offset at 16");
#endif

/* Number of motors of the controller. */
#define SVM_MOTORS 2

/* Longest wait for one reply, in milliseconds. A link opened while the
 * environment variable SVM_REPLY_TIMEOUT_MS is set waits that long instead
 * (whole milliseconds, 1 to SVM_REPLY_TIMEOUT_MAX_MS; any other text makes
 * svm_open fail with SVM_E_ARG): a simulated controller that runs as an
 * ordinary process may be descheduled longer than a real one takes to
 * answer. */
#define SVM_REPLY_TIMEOUT_MS 50
#define SVM_REPLY_TIMEOUT_MAX_MS 10000

/* Results. */
#define SVM_OK 0
#define SVM_E_ARG (-1)      /* bad argument: null pointer, motor number, motor count, line speed, reply time-out */
#define SVM_E_OPEN (-2)     /* the device cannot be opened or is not a serial line */
#define SVM_E_IO (-3)       /* reading or writing the line failed, or the line is gone */
#define SVM_E_TIMEOUT (-4)  /* no valid reply within SVM_REPLY_TIMEOUT_MS */
#define SVM_E_PROTOCOL (-5) /* a reply of the wrong shape */
#define SVM_E_REFUSED (-6)  /* the controller answered that it did not do it */

/*
 * Opens the serial device `device` at `baud` bits per second (a standard
 * rate up to 4000000) for a controller of `motors` motors, which must be
 * SVM_MOTORS. On success stores the new handle in *handle and returns 0.
 */
SVM_API int svm_open(svm_handle_t* handle, const char* device, int motors, int baud);

/* Closes the link *handle and sets *handle to null. */
SVM_API int svm_close(svm_handle_t* handle);

/* Sends the configuration of both motors. */
SVM_API int svm_set_config(svm_handle_t handle, const svm_config_t config[2]);

/* Reads the configuration of motor `motor` (0 or 1) into *config. */
SVM_API int svm_read_config(svm_handle_t handle, int motor, svm_config_t* config);

/* Sends the servo parameters of both motors. */
SVM_API int svm_set_param(svm_handle_t handle, const svm_param_t param[2]);

/* Reads the servo parameters of motor `motor` (0 or 1) into *param. */
SVM_API int svm_read_param(svm_handle_t handle, int motor, svm_param_t* param);

/* Sets the operating mode of both motors. */
SVM_API int svm_set_mode(svm_handle_t handle, svm_mode_t mode);

/*
 * Commands the velocity of both motors, in velocity units (encoder counts per
 * 10 ms). Each motor keeps it until the next command, as long as commands
 * keep coming: the controller stops both motors when none has come for
 * 100 ms.
 */
SVM_API int svm_set_veloc(svm_handle_t handle, const int16_t veloc[2]);

/* Reads both encoder counts. */
SVM_API int svm_get_posit(svm_handle_t handle, int32_t posit[2]);

/* A short English text for a result code. */
SVM_API const char* svm_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif /* SVM_H */
